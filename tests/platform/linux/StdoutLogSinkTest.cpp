#include "platform/linux/StdoutLogSink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::linux_platform {
namespace {

// A pipe standing in for a terminal or a log collector.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
  void closeWriter() { ::close(std::exchange(fds[1], -1)); }
  // Everything until the write end is closed.
  std::string readAll() const {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(reader(), buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  EXPECT_EQ(from, text.size()) << "a line was cut";
  return lines;
}

TEST(StdoutLogSink, LinesFromSeveralThreadsArriveWholeAndEachThreadsInOrder) {
  Pipe pipe;
  std::string out;
  std::thread reader([&] { out = pipe.readAll(); });
  constexpr int kThreads = 4, kLines = 3000;
  {
    StdoutLogSink sink({.fd = pipe.writer()});
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&sink, t] {
        for (int i = 0; i < kLines; ++i)
          sink.write("thread " + std::to_string(t) + " line " + std::to_string(i) +
                     std::string(static_cast<std::size_t>(i % 200), '.'));
      });
    for (auto& w : writers)
      w.join();
  }  // everything held is written before the sink is gone
  pipe.closeWriter();
  reader.join();

  std::vector<int> next(kThreads, 0);
  for (const auto& line : splitLines(out)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++) << "thread " << t << " out of order";
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                        std::string(static_cast<std::size_t>(i % 200), '.'));
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[static_cast<std::size_t>(t)], kLines);
}

// Filler lines written, and lines the drop notices in `text` account for.
struct Accounted {
  int kept = 0;
  int dropped = 0;
};
Accounted account(const std::string& text, const std::string& filler) {
  Accounted seen;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = text.substr(from, nl - from);
    if (line == filler) {
      ++seen.kept;
    } else if (int n = 0;
               std::sscanf(line.c_str(), "Lumivane: %d log lines were dropped", &n) == 1) {
      EXPECT_EQ(line, "Lumivane: " + std::to_string(n) +
                          " log lines were dropped: standard output did not keep up.");
      seen.dropped += n;
    }
  }
  return seen;
}

// A reader that stops reading (a paused pager, a stuck collector) must not stop whoever logs:
// lines beyond the bound are dropped and counted, and output resumes once it reads again. If
// the writer blocked, the fill below would never return.
TEST(StdoutLogSink, AReaderThatDoesNotReadNeverBlocksTheWriterAndLearnsWhatWasDropped) {
  Pipe pipe;
  const std::string filler(200, 'x');
  constexpr int kFill = 20000;  // 4 MB, against a 64 KiB pipe and a 64 KiB bound

  std::mutex mutex;
  std::condition_variable grew;
  std::string out;
  bool ended = false;
  std::thread reader;
  {
    StdoutLogSink sink({.fd = pipe.writer(), .maxHeldBytes = 64 * 1024});
    for (int i = 0; i < kFill; ++i)
      sink.write(filler);
    reader = std::thread([&] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(pipe.reader(), buf, sizeof buf);
        std::lock_guard lock(mutex);
        if (n <= 0) {
          ended = true;
          grew.notify_all();
          return;
        }
        out.append(buf, static_cast<std::size_t>(n));
        grew.notify_all();
      }
    });
    // Once every filler line is out or counted, the writer has taken all it held, so the next
    // line has room. An earlier notice only speaks for the batch it closed.
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(grew.wait_for(lock, std::chrono::seconds(30), [&] {
        const Accounted seen = account(out, filler);
        return ended || seen.kept + seen.dropped >= kFill;
      }));
    }
    sink.write("after the stall");
  }
  pipe.closeWriter();
  reader.join();

  const auto lines = splitLines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the stall");
  const Accounted seen = account(out, filler);
  EXPECT_GT(seen.dropped, 0);
  EXPECT_EQ(seen.kept + seen.dropped, kFill);
}

// The writer never takes the processor from the thread that logged, often the loop that moves
// the cursor: it runs as batch work at a lower priority.
TEST(StdoutLogSink, TheWriterRunsAsBackgroundWork) {
  Pipe pipe;
  StdoutLogSink sink({.fd = pipe.writer()});
  sink.write("a line");
  char buf[16];
  ASSERT_GT(::read(pipe.reader(), buf, sizeof buf), 0) << "the writer has started";
  const int ours = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  int writers = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "lumivane.stdout") continue;
    ++writers;
    const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    EXPECT_EQ(::sched_getscheduler(tid), SCHED_BATCH);
    EXPECT_GT(::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), ours);
  }
  EXPECT_GE(writers, 1);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER) << "the thread that logs is untouched";
}

}  // namespace
}  // namespace lumivane::linux_platform
