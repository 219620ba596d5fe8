#include "platform/qt/QtWorker.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/qt/QtEventLoop.hpp"
#include "support/QtApp.hpp"

namespace lumivane::qt {
namespace {

using lumivane::testing::qtApp;
using lumivane::testing::spinUntil;

// Jobs run off the loop's thread and hand their values back on it; with one thread they
// finish in the order given, as the keyring's calls must.
TEST(QtWorker, RunsJobsElsewhereAndHandsResultsBackOnTheLoopInOrder) {
  QtEventLoop loop(&qtApp());
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> results;
  std::atomic<bool> anyJobOnLoop = false;
  bool allDoneOnLoop = true;
  {
    QtWorker worker(loop, 1);
    for (int i = 0; i < 20; ++i)
      runInBackground(
          worker,
          [&, i] {
            if (std::this_thread::get_id() == loopThread) anyJobOnLoop = true;
            return i * i;
          },
          [&](int value) {
            allDoneOnLoop = allDoneOnLoop && std::this_thread::get_id() == loopThread;
            results.push_back(value);
          });
    ASSERT_TRUE(spinUntil([&] { return results.size() == 20; }));
  }
  EXPECT_FALSE(anyJobOnLoop);
  EXPECT_TRUE(allDoneOnLoop);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
}

// The loop keeps turning while a long job runs: a derivation never freezes it.
TEST(QtWorker, TheLoopTurnsWhileAJobRuns) {
  QtEventLoop loop(&qtApp());
  std::atomic<bool> release = false;
  bool finished = false;
  int turns = 0;
  QtWorker worker(loop, 2);
  worker.run(
      [&] {
        while (!release)
          std::this_thread::yield();
      },
      [&] { finished = true; });
  Timer ticking = loop.every(0.001, [&] { ++turns; });
  ASSERT_TRUE(spinUntil([&] { return turns >= 5; }));
  EXPECT_FALSE(finished);
  release = true;
  ASSERT_TRUE(spinUntil([&] { return finished; }));
  ticking.cancel();
}

// A job yields the processor to the loop: its thread runs as batch work at a lower priority than
// the loop's.
TEST(QtWorker, JobsRunAtALowerPriorityThanTheLoop) {
  QtEventLoop loop(&qtApp());
  QtWorker worker(loop, 1);
  const int loopNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  std::optional<std::pair<int, int>> job;  // nice, policy
  runInBackground(
      worker,
      [] {
        return std::pair{::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())),
                         ::sched_getscheduler(0)};
      },
      [&](std::pair<int, int> seen) { job = seen; });
  ASSERT_TRUE(spinUntil([&] { return job.has_value(); }));
  EXPECT_GT(job->first, loopNice);
  EXPECT_EQ(job->second, SCHED_BATCH);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), loopNice)
      << "the loop's own priority is untouched";
}

}  // namespace
}  // namespace lumivane::qt
