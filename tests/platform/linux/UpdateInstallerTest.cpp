#include "platform/linux/UpdateInstaller.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/UpdateArchives.hpp"
#include "support/TempDir.hpp"

namespace lumivane::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// A shell script that echoes line and exits with status; the installer runs the unpacked program,
// so its output and exit code decide the version check. The line sits in single quotes, so it must
// not contain one.
std::string programPrinting(const std::string& line, int status = 0) {
  return "#!/bin/sh\necho '" + line + "'\nexit " + std::to_string(status) + "\n";
}

// A per-user layout with version 1.1.0 installed and current, and a signed 1.2.0 on offer.
class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "1.1.0");
    std::ofstream(root() / "1.1.0" / "lumivane") << "old program";
    // current is relative, so read_symlink yields the bare version name the tests compare with.
    fs::create_symlink("1.1.0", root() / "current");
  }

  fs::path root() const { return fs::path(home.path()) / "lib"; }
  std::string archive() const { return home.file("Lumivane-update.tar.gz"); }

  // Writes the archive and returns its signature by the maker's key.
  std::string offer(const std::vector<TarEntry>& entries) {
    EXPECT_TRUE(testing::writeTarGz(archive(), entries));
    // The signature covers the archive file's bytes as written, so any later change to the file
    // must fail verification.
    return maker.sign(testing::readFile(archive()));
  }
  std::vector<TarEntry> goodRelease() const {
    // The program lies at the archive's top level with mode 0755 so it can run; the manual page is
    // an extra file in a subfolder.
    return {testing::file("lumivane", programPrinting("Lumivane 1.2.0"), 0755),
            testing::file("share/man/lumivane.1", ".TH LUMIVANE 1\n")};
  }

  UpdateInstaller installer() const { return UpdateInstaller(root(), maker.publicKey()); }

  // Lists the names directly in the root; comparing them proves no staging or partial version
  // folder is left behind.
  std::set<std::string> rootNames() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root()))
      names.insert(e.path().filename());
    return names;
  }

  testing::TempDir home;
  testing::TestSigningKey maker;
};

TEST_F(UpdateInstallerTest, InstallsBesideThePreviousVersionAndSwitchesCurrent) {
  const std::string signature = offer(goodRelease());
  auto outcome = installer().install(archive(), signature, "1.2.0");
  ASSERT_TRUE(outcome.ok()) << outcome.failure << ": " << outcome.detail;
  // Installing repoints current to the new version's folder.
  EXPECT_EQ(fs::read_symlink(root() / "current"), "1.2.0");
  EXPECT_EQ(outcome.program, root() / "current" / "lumivane");
  EXPECT_EQ(testing::readFile(outcome.program), programPrinting("Lumivane 1.2.0"));
  EXPECT_EQ(testing::readFile(root() / "1.1.0" / "lumivane"), "old program");
  EXPECT_EQ(rootNames(), (std::set<std::string>{"1.1.0", "1.2.0", "current"}));
  // rootOf from a program inside a version folder gives back the root, since current exists.
  EXPECT_EQ(UpdateInstaller::rootOf(root() / "1.2.0" / "lumivane"), root());
}

TEST_F(UpdateInstallerTest, ASignatureInBase64IsAccepted) {
  const std::string raw = offer(goodRelease());
  // 64 bytes encode to 88 base64 characters (22 groups of 4); EVP_EncodeBlock also writes a
  // terminating NUL, hence the larger buffer.
  std::string text(90, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                  reinterpret_cast<const unsigned char*>(raw.data()), 64);
  // The trailing newline added below checks that whitespace around the text is tolerated.
  text.resize(88);
  EXPECT_TRUE(installer().install(archive(), text + "\n", "1.2.0").ok());
}

TEST_F(UpdateInstallerTest, AnyFailureLeavesTheRunningVersionInPlace) {
  testing::TestSigningKey stranger;
  // The cases cover malformed text (one character dropped, padding appended), a key other than the
  // maker's, 10 bytes cut after signing, a traversal entry aimed at the running program, a program
  // in a subfolder or given as a link, a program reporting another version or exiting with 1, and
  // a program without execute permission.
  struct Case {
    const char* why;
    std::vector<TarEntry> entries;
    // Changes the signature or the archive after signing.
    std::function<std::string(const std::string& archive, std::string signature)> tamper;
    std::string failure;
    std::optional<UpdateKey> key = std::nullopt;
  } cases[] = {
      {"missing signature", goodRelease(), [](auto&, auto) { return std::string(); },
       "The update's signature is invalid."},
      {"malformed signature", goodRelease(), [](auto&, auto s) { return s.substr(1) + "=="; },
       "The update's signature is invalid."},
      {"signed by someone else", goodRelease(),
       [&](auto& path, auto) { return stranger.sign(testing::readFile(path)); },
       "The update was not signed by Brindlecote Software."},
      {"truncated download", goodRelease(),
       [](auto& path, auto s) {
         // The archive is cut after signing, so the bytes no longer match and the failure reads as
         // a foreign signer.
         fs::resize_file(path, fs::file_size(path) - 10);
         return s;
       },
       "The update was not signed by Brindlecote Software."},
      {"path traversal",
       {testing::file("lumivane", programPrinting("Lumivane 1.2.0"), 0755),
        testing::file("../1.1.0/lumivane", "replaced")},
       nullptr,
       "The update archive could not be unpacked."},
      {"no program",
       {testing::file("bin/lumivane", programPrinting("Lumivane 1.2.0"), 0755)},
       nullptr,
       "The update archive did not contain lumivane."},
      {"program is a link",
       {testing::symlink("lumivane", "share/x"), testing::file("share/x", "")},
       nullptr,
       "The update archive did not contain lumivane."},
      {"another version",
       {testing::file("lumivane", programPrinting("Lumivane 1.1.9"), 0755)},
       nullptr,
       "The update does not report version 1.2.0."},
      {"program fails",
       {testing::file("lumivane", programPrinting("Lumivane 1.2.0", 1), 0755)},
       nullptr,
       "The update does not report version 1.2.0."},
      {"program not executable",
       {testing::file("lumivane", programPrinting("Lumivane 1.2.0"))},
       nullptr,
       "The update does not report version 1.2.0."},
  };
  // Every case rewrites the same archive path through offer, so each starts from its own freshly
  // written archive.
  for (auto& c : cases) {
    std::string signature = offer(c.entries);
    // tamper receives the archive path and the true signature; a null tamper leaves both alone.
    if (c.tamper) signature = c.tamper(archive(), signature);
    auto outcome = installer().install(archive(), signature, "1.2.0");
    EXPECT_EQ(outcome.failure, c.failure) << c.why << ": " << outcome.detail;
    EXPECT_EQ(fs::read_symlink(root() / "current"), "1.1.0") << c.why;
    EXPECT_EQ(testing::readFile(root() / "1.1.0" / "lumivane"), "old program") << c.why;
    // Exactly the two original names remain: no 1.2.0 folder survives a failed install.
    EXPECT_EQ(rootNames(), (std::set<std::string>{"1.1.0", "current"})) << c.why;
  }
}

TEST_F(UpdateInstallerTest, WithoutAKeyOrAUsableVersionNothingIsInstalled) {
  const std::string signature = offer(goodRelease());
  // Without a key the installer refuses before looking at the archive, even with a valid
  // signature.
  auto keyless = UpdateInstaller(root(), std::nullopt).install(archive(), signature, "1.2.0");
  EXPECT_EQ(keyless.failure, "This copy of Lumivane has no key to check updates with.");
  // Version names that leave the root, collide with current, are hidden, empty or contain a space
  // are refused even though the signature is good.
  for (const char* version : {"../1.2.0", "current", ".hidden", "", "1.2 0"}) {
    auto outcome = installer().install(archive(), signature, version);
    EXPECT_FALSE(outcome.ok()) << version;
  }
  EXPECT_EQ(rootNames(), (std::set<std::string>{"1.1.0", "current"}));
}

TEST_F(UpdateInstallerTest, TheRunningVersionIsNeverReplaced) {
  // The archive reports 1.1.0 and asks to become 1.1.0, the folder current already points to; this
  // is refused and the old program stays.
  const std::string signature =
      offer({testing::file("lumivane", programPrinting("Lumivane 1.1.0"), 0755)});
  auto outcome = installer().install(archive(), signature, "1.1.0");
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(testing::readFile(root() / "1.1.0" / "lumivane"), "old program");
}

// rootOf accepts only root/<version>/lumivane with a current link in root; another program name or
// a system path gives nothing.
TEST(UpdateInstallerLayout, FindsTheRootOnlyInAPerUserLayout) {
  testing::TempDir dir;
  const fs::path root = fs::path(dir.path()) / "lib" / "lumivane";
  fs::create_directories(root / "1.0");
  EXPECT_FALSE(UpdateInstaller::rootOf(root / "1.0" / "lumivane")) << "no current link yet";
  fs::create_symlink("1.0", root / "current");
  EXPECT_EQ(UpdateInstaller::rootOf(root / "1.0" / "lumivane"), root);
  EXPECT_FALSE(UpdateInstaller::rootOf("/usr/bin/lumivane"));
  EXPECT_FALSE(UpdateInstaller::rootOf(root / "1.0" / "other"));
}

}  // namespace
}  // namespace lumivane::linux_platform
