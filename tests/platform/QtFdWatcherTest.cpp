/*
 * Checks the Qt descriptor watcher against a connected Unix socket pair: each test watches one
 * end, drives the shared Qt application's loop through runUntil, and acts on the other end to make
 * the watched end readable or to hang it up.
 */
#include "platform/qt/QtFdWatcher.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "QtTestLoop.hpp"

namespace lumivane {
namespace {

using testing::qtApp;
using testing::runUntil;

class QtFdWatcherTest : public ::testing::Test {
 protected:
  // Each test gets a fresh pair, and the test stops before the watcher is used if the pair cannot
  // be made.
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int fds[2] = {-1, -1};
  qt::QtFdWatcher watcher{&qtApp()};
};

TEST_F(QtFdWatcherTest, ReportsReadinessForTheEventsAskedFor) {
  unsigned seen = 0;
  auto watch = watcher.watch(fds[0], FdEvent::writable, [&](unsigned e) { seen |= e; });
  ASSERT_TRUE(runUntil([&] { return seen != 0; }, 5));
  EXPECT_EQ(seen, FdEvent::writable);

  // Only readable from now on: nothing until the other end writes.
  watch->setEvents(FdEvent::readable);
  EXPECT_EQ(watch->events(), FdEvent::readable);
  seen = 0;
  // The condition never holds, so this only runs the loop for a tenth of a second, giving a stray
  // writable wake-up the chance to arrive.
  runUntil([] { return false; }, 0.1);
  EXPECT_EQ(seen, 0u);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(runUntil([&] { return seen != 0; }, 5));
  EXPECT_EQ(seen, FdEvent::readable);
}

TEST_F(QtFdWatcherTest, AHangUpWakesAReadableWatch) {
  bool woke = false;
  auto watch = watcher.watch(fds[0], FdEvent::readable, [&](unsigned) { woke = true; });
  ::close(std::exchange(fds[1], -1));
  EXPECT_TRUE(runUntil([&] { return woke; }, 5));
}

TEST_F(QtFdWatcherTest, ACallbackMayEndItsOwnWatch) {
  int calls = 0;
  std::unique_ptr<FdWatch> watch;
  watch = watcher.watch(fds[0], FdEvent::readable | FdEvent::writable, [&](unsigned) {
    ++calls;
    // Ends the watch from inside its own callback; the end is writable at once, so any further
    // firing after the reset would push calls past 1 during the quiet tenth of a second below.
    watch.reset();
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(runUntil([&] { return calls > 0; }, 5));
  runUntil([] { return false; }, 0.1);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumivane
