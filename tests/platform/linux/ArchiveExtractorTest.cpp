/*
 * Tests the update archive extractor by writing gzip-compressed tar files from described entries
 * and unpacking them into a folder two levels below a temporary directory. extract answers with
 * nothing on success and with a reason when it refuses. The tests check what was written, what
 * landed outside the folder, and that unsafe entries, oversize contents and broken files are all
 * refused.
 */
#include "platform/linux/ArchiveExtractor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/linux/UpdateArchives.hpp"
#include "support/TempDir.hpp"

namespace lumivane::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

class ArchiveExtractorTest : public ::testing::Test {
 protected:
  // The archive sits in `outside`, beside the folder it unpacks into, so that anything
  // escaping the folder lands where the test can see it.
  std::optional<std::string> unpack(const std::vector<TarEntry>& entries,
                                    std::uint64_t maxBytes = 1 << 20) {
    EXPECT_TRUE(testing::writeTarGz(archive(), entries));
    return ArchiveExtractor(maxBytes).extract(archive(), destination());
  }
  std::string archive() const { return outside.file("update.tar.gz"); }
  fs::path destination() const { return fs::path(outside.path()) / "tree" / "out"; }

  // Lists every path under the temporary directory that lies outside the destination; after a
  // clean refusal only "tree" and the archive remain.
  std::set<std::string> outsideNames() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside.path()))
      if (!e.path().string().starts_with(destination().string()))
        names.insert(fs::relative(e.path(), outside.path()).string());
    return names;
  }

  // Only the destination's parent is made here, so the extractor itself must create "out".
  void SetUp() override { fs::create_directory(fs::path(outside.path()) / "tree"); }

  testing::TempDir outside;
};

TEST_F(ArchiveExtractorTest, UnpacksFilesFoldersAndInnerLinks) {
  auto refused = unpack({
      testing::folder("share/"),
      testing::file("lumivane", "#!/bin/sh\n", 04755),
      testing::file("./share/readme", "hello"),
      testing::symlink("share/program", "../lumivane"),
      testing::symlink("alias", "share/readme"),
      testing::hardlink("share/copy", "share/readme"),
  });
  // An empty answer means the whole archive was unpacked.
  ASSERT_FALSE(refused) << *refused;
  const fs::path out = destination();
  EXPECT_EQ(testing::readFile(out / "share/readme"), "hello");
  EXPECT_EQ(testing::readFile(out / "alias"), "hello");
  EXPECT_EQ(testing::readFile(out / "share/copy"), "hello");
  EXPECT_EQ(fs::read_symlink(out / "share/program"), "../lumivane");
  struct stat info {};
  ASSERT_EQ(::stat((out / "lumivane").c_str(), &info), 0);
  // The entry was written as 04755; masking with 07777 and expecting 0755 shows the set-user-id
  // bit dropped and the permission bits kept.
  EXPECT_EQ(info.st_mode & 07777, 0755) << "executable kept, set-user-id dropped";
}

TEST_F(ArchiveExtractorTest, RefusesEntriesThatLeaveTheTree) {
  struct Case {
    const char* why;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"absolute path", {testing::file("/tmp/lumivane-escape", "x")}},
      {"dot-dot", {testing::file("../escape", "x")}},
      {"inner dot-dot", {testing::folder("a/"), testing::file("a/../../escape", "x")}},
      {"absolute link", {testing::symlink("escape", "/etc/passwd")}},
      {"link climbing out", {testing::folder("a/"), testing::symlink("a/escape", "../..")}},
      {"link climbing through a name", {testing::symlink("a", "."), testing::symlink("b", "a/..")}},
      {"link made through a link", {testing::symlink("l", "."), testing::symlink("l/m", "..")}},
      {"written through a link",
       {testing::folder("d/"), testing::symlink("l", "d"), testing::file("l/escape", "x")}},
      {"hard link to a link",
       {testing::folder("a/"), testing::folder("a/b/"), testing::symlink("a/b/l", "../.."),
        testing::hardlink("l", "a/b/l")}},
      {"hard link through a link",
       {testing::symlink("l", "."), testing::hardlink("h", "l/../update.tar.gz")}},
      {"hard link out", {testing::hardlink("escape", "../update.tar.gz")}},
      {"absolute hard link", {testing::hardlink("escape", "/etc/passwd")}},
      {"device", {{"null", TarEntry::Kind::characterDevice, "", 0666}}},
      {"pipe", {{"pipe", TarEntry::Kind::fifo, "", 0644}}},
      {"empty name", {testing::file(".", "x")}},
  };
  for (const auto& c : cases) {
    // Each case starts without a destination, so nothing left by an earlier case can help or hide
    // an escape.
    fs::remove_all(destination());
    // Every case must be refused and must leave nothing beside the folder or at the absolute path.
    EXPECT_TRUE(unpack(c.entries)) << c.why;
    EXPECT_EQ(outsideNames(), (std::set<std::string>{"tree", "update.tar.gz"})) << c.why;
    EXPECT_FALSE(fs::exists("/tmp/lumivane-escape")) << c.why;
  }
}

TEST_F(ArchiveExtractorTest, RefusesWhatItCannotRead) {
  // 2000 bytes of content against a limit of 1000.
  EXPECT_TRUE(unpack({testing::file("big", std::string(2000, 'x'))}, 1000)) << "over the limit";

  fs::remove_all(destination());
  ASSERT_TRUE(testing::writeTarGz(archive(), {testing::file("lumivane", std::string(50000, 'y'))}));
  // Halving the compressed file leaves an archive whose data ends early.
  fs::resize_file(archive(), fs::file_size(archive()) / 2);
  EXPECT_TRUE(ArchiveExtractor(1 << 20).extract(archive(), destination())) << "truncated";

  fs::remove_all(destination());
  std::ofstream(archive(), std::ios::trunc) << "<html>404</html>";
  EXPECT_TRUE(ArchiveExtractor(1 << 20).extract(archive(), destination())) << "not an archive";

  // Runs again without clearing the destination, so the refusal must hold whatever the earlier
  // attempt left behind.
  EXPECT_TRUE(ArchiveExtractor(1 << 20).extract(archive(), destination())) << "folder exists";
}

}  // namespace
}  // namespace lumivane::linux_platform
