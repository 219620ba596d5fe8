#include "platform/linux/StdoutLogSink.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/BackgroundThread.hpp"

namespace lumivane::linux_platform {

// The thread keeps this alive: a sink gone while its reader sleeps leaves the thread to
// finish, or to end with the process.
struct StdoutLogSink::Shared {
  explicit Shared(const Options& options) : options(options) {}

  const Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable written;
  std::string held;  // whole lines, each with its line feed
  std::size_t dropped = 0;
  bool waiting = false;  // the writer sleeps until a line comes
  bool writing = false;
  bool closed = false;

  void run() {
    // Writing can wait a moment; the thread that logged, often the loop, cannot.
    makeThisThreadBackgroundWork();
    std::unique_lock lock(mutex);
    for (;;) {
      waiting = true;
      wake.wait(lock, [this] { return closed || !held.empty(); });
      waiting = false;
      if (held.empty()) break;  // closed, and everything written
      // Lines that follow within a moment go out with this one, without waking anybody.
      if (!closed) {
        lock.unlock();
        std::this_thread::sleep_for(options.gather);
        lock.lock();
      }
      std::string out = std::exchange(held, {});
      if (const std::size_t n = std::exchange(dropped, 0); n > 0)
        out += "Lumivane: " + std::to_string(n) +
               " log lines were dropped: standard output did not keep up.\n";
      writing = true;
      lock.unlock();
      writeAll(out);
      lock.lock();
      writing = false;
      written.notify_all();
    }
    written.notify_all();
  }

  void writeAll(const std::string& out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(options.fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // closed or broken: what is left cannot go anywhere
      done += static_cast<std::size_t>(n);
    }
  }
};

StdoutLogSink::StdoutLogSink() : StdoutLogSink(Options{}) {}

StdoutLogSink::StdoutLogSink(Options options) : shared_(std::make_shared<Shared>(options)) {
  std::thread thread([shared = shared_] { shared->run(); });
  ::pthread_setname_np(thread.native_handle(), "lumivane.stdout");
  // Nobody joins it, so that nobody can be made to wait for a reader that does not read.
  thread.detach();
}

StdoutLogSink::~StdoutLogSink() {
  std::unique_lock lock(shared_->mutex);
  shared_->closed = true;
  shared_->wake.notify_all();
  shared_->written.wait_for(lock, shared_->options.finishWithin, [this] {
    return shared_->held.empty() && !shared_->writing && !shared_->waiting;
  });
}

void StdoutLogSink::write(std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    if (shared_->held.size() + line.size() + 1 > shared_->options.maxHeldBytes) {
      ++shared_->dropped;
      return;
    }
    shared_->held.append(line);
    shared_->held += '\n';
    // Only a sleeping writer needs waking, and only once; one that is gathering or writing
    // takes this line too.
    wake = std::exchange(shared_->waiting, false);
  }
  // Woken after the lock is let go, so that the writer does not wake only to wait for it.
  if (wake) shared_->wake.notify_one();
}

}  // namespace lumivane::linux_platform
