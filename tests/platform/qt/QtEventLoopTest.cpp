/*
 * Tests the Qt-backed event loop. Posted calls run in order on the loop thread, including calls
 * posted from another thread. A cancelled timer never fires, a repeating one repeats until
 * cancelled, and now() tracks wall-clock seconds.
 */
#include "platform/qt/QtEventLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/QtApp.hpp"

namespace lumivane::qt {
namespace {

using lumivane::testing::qtApp;
using lumivane::testing::spinUntil;

TEST(QtEventLoop, PostedCallsRunInOrderOnTheLoopThreadEvenFromOtherThreads) {
  QtEventLoop loop(&qtApp());
  std::vector<int> order;
  const auto loopThread = std::this_thread::get_id();
  bool allOnLoopThread = true;
  for (int i = 0; i < 3; ++i)
    loop.post([&, i] { order.push_back(i); });
  std::thread other([&] {
    loop.post([&] {
      allOnLoopThread = std::this_thread::get_id() == loopThread;
      order.push_back(3);
    });
  });
  // Joining before spinning guarantees the cross-thread post is queued after 0 to 2, so the order
  // must be 0, 1, 2, 3.
  other.join();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(allOnLoopThread);
}

TEST(QtEventLoop, CancelledTimersNeverFireAndRepeatingOnesRepeat) {
  QtEventLoop loop(&qtApp());
  bool cancelledFired = false;
  Timer cancelled = loop.after(0.01, [&] { cancelledFired = true; });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isActive());

  int ticks = 0;
  Timer repeating;
  // The callback cancels its own timer on the third tick. The 0.05 s one-shot leaves room for
  // extra ticks if that cancel failed.
  repeating = loop.every(0.001, [&] {
    if (++ticks == 3) repeating.cancel();
  });
  bool later = false;
  Timer oneShot = loop.after(0.05, [&] { later = true; });
  ASSERT_TRUE(spinUntil([&] { return later; }));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(cancelledFired);
  EXPECT_FALSE(oneShot.isActive());
}

TEST(QtEventLoop, NowIsWallClockSeconds) {
  QtEventLoop loop(&qtApp());
  const double system =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(loop.now(), system, 5.0);
}

}  // namespace
}  // namespace lumivane::qt
