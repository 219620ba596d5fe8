#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/Wire.hpp"
#include "support/NetworkProbe.hpp"
#include "support/RealEngineCopy.hpp"

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassphrase = "correct horse battery staple";
constexpr int kPeers = 16;

// Each thread allocates from an arena of its own. Past the default limit (eight arenas per
// processor) the peers' idle-priority threads shared the loop's arena, and one of them
// preempted while holding its lock held the loop for 10-25 ms; other machines never share this
// copy's allocator. Set before any thread is started.
[[maybe_unused]] const bool arenaPerThread = mallopt(M_ARENA_MAX, 256) == 1;

struct Interval {
  Clock::time_point from;
  Clock::time_point to;
};
// The part of `a` that `b` covers, if any.
std::optional<Interval> overlap(const Interval& a, const Interval& b) {
  const auto from = std::max(a.from, b.from);
  const auto to = std::min(a.to, b.to);
  if (from < to) return Interval{from, to};
  return std::nullopt;
}
struct LateTick {
  Interval late;  // when it was due, when it came
  int slept;      // the processor the loop's thread waited on
  int woke;       // and the one it came on
};

// Stretches when a processor stood still: on a virtual machine the host may stop one virtual
// processor, or all of them, for milliseconds (or wake an idle one late), which no program
// inside can avoid or tell from its own slowness. One real-time thread per processor, pinned,
// wakes every millisecond and notes each wake that came late: nothing in this process can hold
// it up, so its lateness is the processor's. Without the privilege for real-time threads the
// witnesses run at normal priority and also see the scheduler's delays.
class MachineWitness {
 public:
  MachineWitness() {
    const long cpus = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    late_.resize(static_cast<std::size_t>(cpus));
    for (long cpu = 0; cpu < cpus; ++cpu)
      threads_.emplace_back([this, cpu] { watch(static_cast<int>(cpu)); });
  }
  ~MachineWitness() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  bool privileged() const { return privileged_; }

  // After stop(): the stretches when processor `cpu` was held up, in order.
  const std::vector<Interval>& lateOn(int cpu) const {
    static const std::vector<Interval> none;
    return cpu >= 0 && static_cast<std::size_t>(cpu) < late_.size()
               ? late_[static_cast<std::size_t>(cpu)]
               : none;
  }
  // The longest stretch one processor, and all of them at once, were held up.
  double longestMs() const {
    double longest = 0;
    for (const auto& cpu : late_)
      for (const auto& stall : cpu)
        longest = std::max(longest, lengthMs(stall));
    return longest;
  }
  double longestEverywhereMs() const {
    std::vector<Interval> common = late_.front();
    for (std::size_t cpu = 1; cpu < late_.size(); ++cpu) {
      std::vector<Interval> next;
      for (const auto& a : common)
        for (const auto& b : late_[cpu])
          if (auto both = overlap(a, b)) next.push_back(*both);
      common = std::move(next);
    }
    double longest = 0;
    for (const auto& stall : common)
      longest = std::max(longest, lengthMs(stall));
    return longest;
  }

 private:
  static double lengthMs(const Interval& i) {
    return std::chrono::duration<double, std::milli>(i.to - i.from).count();
  }

  void watch(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) privileged_ = false;
    auto& late = late_[static_cast<std::size_t>(cpu)];
    auto due = Clock::now();
    while (!stop_) {
      due += std::chrono::milliseconds(1);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
      timespec at{static_cast<time_t>(ns.count() / 1'000'000'000),
                  static_cast<long>(ns.count() % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      const auto woke = Clock::now();
      if (woke - due > std::chrono::microseconds(200)) late.push_back({due, woke});
      if (woke > due) due = woke;
    }
  }

  std::vector<std::vector<Interval>> late_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> privileged_{true};
};

// How late a 1 ms repeating timer on the loop fires, tick after tick: whatever holds the loop
// longer shows as one late tick.
class LatenessRecorder {
 public:
  LatenessRecorder() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = threadCpuMs();
      if (last_) {
        const double gap = std::chrono::duration<double, std::milli>(now - *last_).count();
        lateMs_.push_back(std::max(0.0, gap - 1.0));
        if (lateMs_.back() > 0.2)
          lateTicks_.push_back(
              {{*last_ + std::chrono::milliseconds(1), now}, lastCpu_, sched_getcpu()});
        if (lateMs_.back() > worstMs_) {
          worstMs_ = lateMs_.back();
          worstAtS_ = std::chrono::duration<double>(now - start_).count();
        }
        busiestMs_ = std::max(busiestMs_, cpu - lastCpuMs_);
      }
      last_ = now;
      lastCpuMs_ = cpu;
      lastCpu_ = sched_getcpu();
    });
    timer_.start();
  }
  void stop() { timer_.stop(); }

  // In milliseconds; p in [0, 1].
  double quantile(double p) const { return quantileOf(lateMs_, p); }
  static double quantileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[i];
  }
  std::size_t ticks() const { return lateMs_.size(); }
  // The same lateness with the time its processors stood still taken out of each tick: what
  // the loop itself, and the scheduler inside the machine, cost.
  std::vector<double> lessStalls(const MachineWitness& witness) const {
    std::vector<double> late = lateMs_;
    std::sort(late.begin(), late.end());
    // Ticks under 0.2 ms late are kept as they are; the late ones are replaced.
    late.erase(std::upper_bound(late.begin(), late.end(), 0.2), late.end());
    for (const auto& tick : lateTicks_) {
      // A stall of the processor it waited on held back its wake; one of the processor it
      // came on, its start.
      std::vector<Interval> held;
      for (const int cpu : {tick.slept, tick.woke}) {
        for (const auto& stall : witness.lateOn(cpu))
          if (auto during = overlap(tick.late, stall)) held.push_back(*during);
        if (tick.woke == tick.slept) break;
      }
      std::sort(held.begin(), held.end(),
                [](const auto& a, const auto& b) { return a.from < b.from; });
      Clock::duration stood{};
      Clock::time_point covered = tick.late.from;
      for (const auto& h : held) {
        const auto from = std::max(h.from, covered);
        if (from < h.to) stood += h.to - from;
        covered = std::max(covered, h.to);
      }
      late.push_back(
          std::chrono::duration<double, std::milli>(tick.late.to - tick.late.from - stood).count());
    }
    return late;
  }
  // When the latest tick came, in seconds from the start: which phase of the load it fell in.
  double worstAtS() const { return worstAtS_; }
  // The most processor time the loop's thread used between two ticks: a late tick with little
  // of it was the machine's scheduler, not the loop's own work.
  double busiestMs() const { return busiestMs_; }

 private:
  QTimer timer_;
  std::optional<Clock::time_point> last_;
  std::vector<double> lateMs_;
  std::vector<LateTick> lateTicks_;  // those over 0.2 ms
  Clock::time_point start_ = Clock::now();
  double worstMs_ = 0;
  double worstAtS_ = 0;
  double lastCpuMs_ = 0;
  double busiestMs_ = 0;
  int lastCpu_ = -1;

  static double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
};

// The peers live on a Qt loop of their own, so that their work (their own key derivations
// included) is not what the measured loop pays for. They stand in for other machines, so they
// run only when this one has a processor to spare: their thread, and every thread it starts
// (their transports), is scheduled as idle work.
class PeerThread {
 public:
  PeerThread() {
    thread_.start();
    context_.moveToThread(&thread_);
    run([] {
      sched_param none{};
      sched_setscheduler(0, SCHED_IDLE, &none);
    });
  }
  ~PeerThread() {
    run([this] {
      rounds_.cancel();
      for (auto& p : peers_)
        p->engine->stop();
      peers_.clear();
      loop_.reset();
      // Timers and sockets are the thread's own: they go here, not on the thread that ends it.
      qDeleteAll(context_.children());
    });
    thread_.quit();
    thread_.wait();
  }
  // Runs fn on the peers' thread and waits for it.
  void run(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(&context_, fn, Qt::BlockingQueuedConnection);
  }
  // Runs fn on the peers' thread without waiting.
  void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
  }

  // Without waiting: the loop under measure goes on meanwhile, as it would while other
  // machines start up. From then on the peers keep their own schedule, every 100 ms: from the
  // fourth second on all of them send short messages in bursts, and from the eighth two of them
  // drop and redial every second. The measured loop never posts to their thread, whose locks an
  // idle-priority thread may hold while it waits for a processor.
  void startPeers(std::uint16_t port) {
    post([this, port] {
      loop_ = std::make_unique<qt::QtEventLoop>(&context_);
      for (int i = 0; i < kPeers; ++i) {
        const std::string id = "peer-" + std::to_string(i);
        auto& p = *peers_.emplace_back(std::make_unique<testing::RealEngineCopy>(
            *loop_, id, id, static_cast<std::uint64_t>(100 + i)));
        p.engine->setPskEnabled(true);
        p.engine->setPskPassphrase(kPassphrase);
        p.engine->start();
      }
      port_ = port;
      for (auto& p : peers_)
        dial(*p);
      rounds_ = loop_->every(0.1, [this] {
        const int round = round_++;
        if (round >= 80 && round % 10 == 0) churn(round, 2);
        if (round >= 40) flood(200);
      });
    });
  }

 private:
  // Drops and redials `count` peers' connections.
  void churn(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      auto& p = *peers_[static_cast<std::size_t>(i % kPeers)];
      auto peer = testPeer(*p.engine);
      if (peer.hasConnection("A-copy")) peer.cleanupConnection("A-copy");
      dial(p);
    }
  }
  // Every peer sends `messages` short messages at once.
  void flood(int messages) {
    const std::string probe(Wire::LivenessProbe::text);
    for (auto& p : peers_) {
      auto peer = testPeer(*p->engine);
      if (!peer.hasConnection("A-copy")) continue;
      for (int m = 0; m < messages; ++m)
        peer.sendDirect("A-copy", probe);
    }
  }
  void dial(testing::RealEngineCopy& p) {
    testPeer(*p.engine).connect(Endpoint::hostPort("127.0.0.1", port_), "A-copy", false);
  }

  QThread thread_;
  QObject context_;
  std::unique_ptr<qt::QtEventLoop> loop_;
  std::vector<std::unique_ptr<testing::RealEngineCopy>> peers_;
  Timer rounds_;
  int round_ = 0;
  std::uint16_t port_ = 0;
};

// The copy under measure with the passphrase on, on the process's main Qt loop.
struct MeasuredCopy {
  qt::QtEventLoop loop{&testing::qtApp()};
  testing::RealEngineCopy copy{loop, "A-copy", "alpha", 1};

  MeasuredCopy() {
    copy.engine->setPskEnabled(true);
    copy.engine->setPskPassphrase(kPassphrase);
    copy.engine->start();
    testing::spinUntil([&] { return copy.port() != 0; });
  }
  ~MeasuredCopy() {
    copy.engine->stop();
    testing::drainQueuedEvents();
  }
  std::size_t authenticated() {
    return testPeer(*copy.engine).connections().authenticatedPeers().size();
  }
  // Runs the loop for `seconds`, calling `each` every 100 ms.
  void runFor(double seconds, const std::function<void()>& each = {}) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto next = Clock::now();
    testing::spinUntil(
        [&] {
          if (each && Clock::now() >= next) {
            each();
            next += std::chrono::milliseconds(100);
          }
          copy.console.clear();
          return Clock::now() >= end;
        },
        seconds + 5);
  }
};

// Raw lateness first; then the longest stretch one processor, and the whole machine, stood
// still, and the lateness with its processor's stalls taken out of each tick (witness_privileged
// is 0 when the witnesses could not run in real time).
void report(benchmark::State& state, LatenessRecorder& lateness, MachineWitness& witness) {
  witness.stop();
  state.counters["ticks"] = static_cast<double>(lateness.ticks());
  state.counters["p99_ms"] = lateness.quantile(0.99);
  state.counters["p99.9_ms"] = lateness.quantile(0.999);
  state.counters["max_ms"] = lateness.quantile(1.0);
  state.counters["busiest_ms"] = lateness.busiestMs();
  state.counters["worst_at_s"] = lateness.worstAtS();
  state.counters["cpu_stall_max_ms"] = witness.longestMs();
  state.counters["machine_stall_max_ms"] = witness.longestEverywhereMs();
  state.counters["witness_privileged"] = witness.privileged() ? 1 : 0;
  const auto own = lateness.lessStalls(witness);
  state.counters["less_stalls_p99_ms"] = LatenessRecorder::quantileOf(own, 0.99);
  state.counters["less_stalls_p99.9_ms"] = LatenessRecorder::quantileOf(own, 0.999);
  state.counters["less_stalls_max_ms"] = LatenessRecorder::quantileOf(own, 1.0);
}

// The loop of a copy that only listens: what the machine and Qt cost by themselves.
void BM_EngineLoopLateness_Idle(benchmark::State& state) {
  for (auto _ : state) {
    MeasuredCopy a;
    MachineWitness witness;
    LatenessRecorder lateness;
    a.runFor(20.0);
    lateness.stop();
    report(state, lateness, witness);
  }
}
BENCHMARK(BM_EngineLoopLateness_Idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Sixteen peers connect with the passphrase on (every handshake derives keys on the copy's
// side); from the fourth second on all of them send short messages in bursts, and from the
// eighth two of them drop and redial every second.
void BM_EngineLoopLateness_SixteenPeers(benchmark::State& state) {
  for (auto _ : state) {
    MeasuredCopy a;
    PeerThread peers;
    MachineWitness witness;
    LatenessRecorder lateness;
    peers.startPeers(a.copy.port());
    std::size_t mostAuthenticated = 0;
    a.runFor(20.0, [&] { mostAuthenticated = std::max(mostAuthenticated, a.authenticated()); });
    lateness.stop();
    state.counters["most_authenticated"] = static_cast<double>(mostAuthenticated);
    report(state, lateness, witness);
  }
}
BENCHMARK(BM_EngineLoopLateness_SixteenPeers)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
