#include "platform/linux/DiskLogFiles.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "support/TempDir.hpp"

namespace lumivane::linux_platform {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any machine to write a few thousand lines; a test only waits this long
// when the code under test is broken.
constexpr auto kPatience = std::chrono::seconds(30);

TEST(DiskLogFiles, WritesEveryLineInCallOrderAndAppendsWhenReopened) {
  testing::TempDir dir;
  testing::ScopedWorkingDirectory cwd(dir.path());
  DiskLogFiles files;

  auto file = files.open("order.log");
  EXPECT_EQ(file->absolutePath(), dir.file("order.log"));
  constexpr int kLines = 5000;
  for (int i = 0; i < kLines; ++i)
    file->write("2026-03-04 05:06:07.089 [LOCAL:host] " + std::to_string(i));
  file.reset();
  ASSERT_TRUE(files.finish(Clock::now() + kPatience));

  auto lines = testing::readLines(dir.file("order.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i)
    ASSERT_EQ(lines[static_cast<std::size_t>(i)],
              "2026-03-04 05:06:07.089 [LOCAL:host] " + std::to_string(i));

  file = files.open("order.log");
  file->write("again");
  file.reset();
  ASSERT_TRUE(files.finish(Clock::now() + kPatience));
  lines = testing::readLines(dir.file("order.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines + 1));
  EXPECT_EQ(lines.back(), "again");
}

// The program's own folder takes relative names: it is made on first use, private to the user,
// and the working directory stays clean.
TEST(DiskLogFiles, RelativeNamesGoToTheGivenFolder) {
  testing::TempDir dir;
  testing::ScopedWorkingDirectory cwd(dir.path());
  const std::string folder = dir.file("state/lumivane");
  DiskLogFiles files(std::chrono::seconds(2), DiskLogFiles::defaultOpener(), folder);

  auto file = files.open("host-lumivane-2026-03-04.log");
  EXPECT_EQ(file->absolutePath(), folder + "/host-lumivane-2026-03-04.log");
  file->write("line");
  file.reset();
  ASSERT_TRUE(files.finish(Clock::now() + kPatience));

  EXPECT_EQ(testing::readLines(folder + "/host-lumivane-2026-03-04.log"),
            std::vector<std::string>{"line"});
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(dir.file("host-lumivane-2026-03-04.log")));
}

TEST(DiskLogFiles, WritesFromSeveralThreadsAreNeverTorn) {
  testing::TempDir dir;
  DiskLogFiles files;
  auto file = files.open(dir.file("threads.log"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        file->write("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& th : threads)
    th.join();
  file.reset();
  ASSERT_TRUE(files.finish(Clock::now() + kPatience));
  auto lines = testing::readLines(dir.file("threads.log"));
  ASSERT_EQ(lines.size(), 2000u);
  // Each thread's own lines stay in its order.
  std::map<char, int> next;
  for (const auto& l : lines) {
    ASSERT_EQ(l[0], 't');
    EXPECT_EQ(std::stoi(l.substr(3)), next[l[1]]++) << l;
  }
}

TEST(DiskLogFiles, AFileThatCannotBeOpenedTakesLinesAndDropsThem) {
  testing::TempDir dir;
  const std::string path = dir.file("in-the-way.log");
  std::filesystem::create_directory(path);
  DiskLogFiles files;
  auto file = files.open(path);
  EXPECT_EQ(file->absolutePath(), path);
  file->write("dropped");
  file.reset();
  EXPECT_TRUE(files.finish(Clock::now() + kPatience));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A disk that hangs in the middle of writing one line until the test lets it go, as a stalled
// network home directory does.
struct StalledDisk {
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool released = false;
  int closed = 0;
  std::vector<std::string> written;
  std::string stallOn = "one";

  class Sink final : public LogSink {
   public:
    explicit Sink(StalledDisk& disk) : disk_(disk) {}
    ~Sink() override {
      std::lock_guard lock(disk_.mutex);
      ++disk_.closed;
      disk_.changed.notify_all();
    }
    void write(std::string_view line) override {
      std::unique_lock lock(disk_.mutex);
      if (line == disk_.stallOn) {
        disk_.writing = true;
        disk_.changed.notify_all();
        disk_.changed.wait(lock, [this] { return disk_.released; });
      }
      disk_.written.emplace_back(line);
    }

   private:
    StalledDisk& disk_;
  };

  template <class Predicate>
  bool waitFor(Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, Clock::now() + kPatience, done);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(DiskLogFiles, ClosingNeverWaitsForAStalledDisk) {
  StalledDisk disk;
  DiskLogFiles files(std::chrono::milliseconds(0), [&disk](const std::string&) {
    return std::make_unique<StalledDisk::Sink>(disk);
  });
  auto file = files.open("stalled.log");
  file->write("one");
  ASSERT_TRUE(disk.waitFor([&] { return disk.writing; }));
  file->write("two");
  file->write("three");

  // The writer is stuck inside the first line; closing hands it the rest and returns. It
  // closes on a thread of its own, so that a close that waits fails here instead of hanging.
  bool returned = false;
  std::thread closer([&] {
    file.reset();
    std::lock_guard lock(disk.mutex);
    returned = true;
    disk.changed.notify_all();
  });
  EXPECT_TRUE(disk.waitFor([&] { return returned; })) << "closing waited for the disk";
  {
    std::lock_guard lock(disk.mutex);
    EXPECT_TRUE(disk.written.empty());
    EXPECT_EQ(disk.closed, 0);
  }
  // Sharing restarts and opens the same file again: its lines wait for the earlier ones.
  auto again = files.open("stalled.log");
  again->write("four");
  again.reset();
  // At exit the wait is bounded: a deadline already past gives up at once.
  EXPECT_FALSE(files.finish(Clock::now()));

  disk.release();
  closer.join();
  ASSERT_TRUE(files.finish(Clock::now() + kPatience));
  std::lock_guard lock(disk.mutex);
  EXPECT_EQ(disk.written, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(disk.closed, 2) << "each file is closed once its lines are written";
}

}  // namespace
}  // namespace lumivane::linux_platform
