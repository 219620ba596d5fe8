#include "platform/qt/QtFdWatcher.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "support/QtApp.hpp"

namespace lumivane {
namespace {

using testing::qtApp;
using testing::spinUntil;

class QtFdWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Lets the loop look at every watched descriptor at least once more: a descriptor that is
  // always ready reports on every pass, so its second report ends a whole pass.
  void letTheLoopPollOnce() {
    int always[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, always), 0);
    int reports = 0;
    auto sentinel = watcher.watch(always[0], FdEvent::writable, [&](unsigned) { ++reports; });
    EXPECT_TRUE(spinUntil([&] { return reports >= 2; }, 5));
    sentinel.reset();
    ::close(always[0]);
    ::close(always[1]);
  }

  int fds[2] = {-1, -1};
  qt::QtFdWatcher watcher{&qtApp()};
};

TEST_F(QtFdWatcherTest, ReportsReadinessForTheEventsAskedFor) {
  unsigned seen = 0;
  auto watch = watcher.watch(fds[0], FdEvent::writable, [&](unsigned e) { seen |= e; });
  ASSERT_TRUE(spinUntil([&] { return seen != 0; }, 5));
  EXPECT_EQ(seen, FdEvent::writable);

  // Only readable from now on: nothing until the other end writes.
  watch->setEvents(FdEvent::readable);
  EXPECT_EQ(watch->events(), FdEvent::readable);
  seen = 0;
  letTheLoopPollOnce();
  EXPECT_EQ(seen, 0u);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(spinUntil([&] { return seen != 0; }, 5));
  EXPECT_EQ(seen, FdEvent::readable);
}

TEST_F(QtFdWatcherTest, AHangUpWakesAReadableWatch) {
  bool woke = false;
  auto watch = watcher.watch(fds[0], FdEvent::readable, [&](unsigned) { woke = true; });
  ::close(std::exchange(fds[1], -1));
  EXPECT_TRUE(spinUntil([&] { return woke; }, 5));
}

TEST_F(QtFdWatcherTest, ACallbackMayEndItsOwnWatch) {
  int calls = 0;
  std::unique_ptr<FdWatch> watch;
  watch = watcher.watch(fds[0], FdEvent::readable | FdEvent::writable, [&](unsigned) {
    ++calls;
    watch.reset();
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(spinUntil([&] { return calls > 0; }, 5));
  letTheLoopPollOnce();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumivane
