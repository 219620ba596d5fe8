#include "platform/linux/FileKeystore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/trust/SelfSignedCertificate.hpp"
#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "platform/sim/SimEventLoop.hpp"
#include "platform/sim/SimSystem.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using linux_platform::FileKeystore;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string kLabel = TLSIdentity::identityLabel;
const std::string kTag = TLSIdentity::keychainTag;

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<fs::path> filesIn(const fs::path& dir, std::string_view prefix = "") {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

class FileKeystoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumivane-keystore-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    root = tmpl;
    dir = root / "lumivane" / "keystore";
  }
  void TearDown() override { fs::remove_all(root); }

  FileKeystore open() {
    return FileKeystore(dir.string(), [this](const std::string& line) { lines.push_back(line); });
  }

  // One copy of the program on this store: an engine on simulated time, settings in memory.
  struct Copy {
    sim::SimEventLoop loop;
    FileKeystore keystore;
    sim::SimMachine machine{loop, 7};
    ShareManager& engine;
    sim::RecordingLogSink& console = machine.console;

    explicit Copy(const fs::path& dir, std::vector<std::string>& lines)
        : keystore(dir.string(), [&lines](const std::string& line) { lines.push_back(line); }),
          engine((machine.keystoreOverride = &keystore, machine.build())) {}
    std::optional<std::string> start() {
      console.clear();
      testPeer(engine).setupTlsIdentity();
      return engine.localFingerprint();
    }
  };

  fs::path root;
  fs::path dir;
  std::vector<std::string> lines;  // what the keystore logged
};

// The fingerprint another process finds in the store, or "" when it finds none.
std::string fingerprintFromAnotherProcess(const fs::path& dir) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    FileKeystore keystore(dir.string(), [](const std::string&) {});
    sim::MemorySettingsStore settings;
    sim::SeededRandom random;
    TLSIdentity tls(
        keystore, settings, random, [] { return 0.0; }, [](const std::string&) {});
    auto load = tls.loadStoredIdentity();
    std::string fp = load.identity ? TLSIdentity::leafFingerprint(*load.identity).value_or("") : "";
    bool ok = ::write(pipeFds[1], fp.data(), fp.size()) == static_cast<ssize_t>(fp.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[128];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

TEST_F(FileKeystoreTest, EveryStartAndEveryProcessPresentsTheSameIdentity) {
  std::string first;
  {
    Copy copy(dir, lines);
    auto fp = copy.start();
    ASSERT_TRUE(fp);
    first = *fp;
    EXPECT_TRUE(copy.console.hasMessage(
        "TLS: no stored identity — generating a new self-signed P-256 identity."));
    EXPECT_EQ(copy.start(), first);  // a stop and a start
    EXPECT_TRUE(copy.console.hasMessage(
        "TLS: loaded existing identity from keystore (label=" + kLabel + ")."));
  }
  Copy relaunched(dir, lines);
  EXPECT_EQ(relaunched.start(), first);
  EXPECT_EQ(fingerprintFromAnotherProcess(dir), first);
  EXPECT_TRUE(lines.empty()) << lines.front();

  // What the TLS transport will be handed reads back as the same pair.
  const Identity& identity = *testPeer(relaunched.engine).identity().localIdentity;
  EXPECT_TRUE(
      PrivateKey::fromPem(identity.privateKeyPem()).matchesCertificate(identity.certificateDer));
}

// (A folder that already exists open to others is refused instead: see the unsafe folder tests.)
TEST_F(FileKeystoreTest, TheDirectoryAndEveryItemArePrivateWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  {
    Copy copy(dir, lines);
    const bool started = copy.start().has_value();
    const auto added = copy.keystore.addPassword("com.lumivane.psk", "passphrase", Bytes{'x'});
    ::umask(saved);
    ASSERT_TRUE(started);
    ASSERT_EQ(added, KeystoreStatus::success);
  }

  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir.parent_path()), 0700u);  // made here too, so private as well
  const auto files = filesIn(dir);
  ASSERT_EQ(files.size(), 3u);  // key, certificate, password; no temporary files left
  for (const auto& file : files)
    EXPECT_EQ(modeOf(file), 0600u) << file;
  EXPECT_EQ(filesIn(dir, "key-").size(), 1u);
  EXPECT_EQ(filesIn(dir, "certificate-").size(), 1u);

  // Plain PEM that standard tools can read.
  std::ifstream key(filesIn(dir, "key-")[0]);
  std::string text((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("Label: " + kLabel + "\n"));
  EXPECT_THAT(text, HasSubstr("Application-Tag: " + kTag + "\n"));
  EXPECT_THAT(text, HasSubstr("-----BEGIN PRIVATE KEY-----\n"));
}

TEST_F(FileKeystoreTest, AKeyFileOthersCanReadIsRefusedAndKept) {
  std::string fp;
  {
    Copy copy(dir, lines);
    fp = copy.start().value_or("");
  }
  const auto keyFile = filesIn(dir, "key-").at(0);
  const auto before = filesIn(dir);

  for (auto mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    fs::permissions(keyFile, mode);
    lines.clear();
    Copy copy(dir, lines);
    EXPECT_FALSE(copy.start());
    EXPECT_TRUE(copy.engine.view().identity.tlsIdentityUnavailable());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Keystore: refusing to use " + keyFile.string()));
    EXPECT_THAT(lines[0], HasSubstr("readable by group or others"));
    EXPECT_THAT(lines[0], HasSubstr(mode == (fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::others_read)
                                        ? "(mode 0604)"
                                        : "(mode 0640)"));
    // Regenerating would change the fingerprint every peer has pinned.
    EXPECT_THAT(copy.console.messages(),
                Contains(HasSubstr("TLS: stored identity not currently accessible (")));
    EXPECT_EQ(filesIn(dir), before);
  }

  fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  Copy fixed(dir, lines);
  EXPECT_EQ(fixed.start(), fp);
}

TEST_F(FileKeystoreTest, ActsLikeAKeychain) {
  auto store = open();
  auto makeIdentity = [](const PrivateKey& key) {
    return *SelfSignedCertificate::make("CN", key, 1767225600, SelfSignedCertificate::Serial{0x01})
                .der;
  };
  const auto k1 = PrivateKey::generateP256();
  const auto k2 = PrivateKey::generateP256();
  const auto c1 = makeIdentity(k1);
  const auto c2 = makeIdentity(k2);

  EXPECT_EQ(store.copyIdentities(kLabel).status, KeystoreStatus::notFound);
  EXPECT_EQ(store.deleteCertificates(kLabel), KeystoreStatus::notFound);

  // Two identities under one label, each paired with its own key.
  EXPECT_EQ(store.addKey(k1, kLabel, kTag), KeystoreStatus::success);
  EXPECT_EQ(store.addKey(k1, kLabel, kTag), KeystoreStatus::duplicateItem);
  EXPECT_EQ(store.addKey(k2, kLabel, kTag), KeystoreStatus::success);
  EXPECT_EQ(store.addCertificate(c1, kLabel), KeystoreStatus::success);
  EXPECT_EQ(store.addCertificate(c1, kLabel), KeystoreStatus::duplicateItem);
  EXPECT_EQ(store.addCertificate(c2, kLabel), KeystoreStatus::success);
  auto found = store.copyIdentities(kLabel);
  ASSERT_EQ(found.status, KeystoreStatus::success);
  ASSERT_EQ(found.identities.size(), 2u);
  for (const auto& ref : found.identities) {
    auto cert = store.identityCertificate(ref);
    ASSERT_EQ(cert.status, KeystoreStatus::success);
    auto key = store.identityPrivateKey(ref);
    ASSERT_EQ(key.status, KeystoreStatus::success);
    EXPECT_EQ(store.keyClass(key.key), "private");
    EXPECT_TRUE(store.keySupportsEcdsaSha256(key.key));
    EXPECT_TRUE(store.signSha256Digest(key.key, Bytes(32, 0xA5)).bytes);
    EXPECT_TRUE(store.exportKey(key.key).key.matchesCertificate(cert.der));
  }
  EXPECT_EQ(store.copyIdentities("other").status, KeystoreStatus::notFound);

  // A certificate whose key is gone is still listed, and says so.
  EXPECT_EQ(store.deleteKeysWithTag(kTag), KeystoreStatus::success);
  EXPECT_EQ(store.deleteKeysWithLabel(kLabel), KeystoreStatus::notFound);
  EXPECT_EQ(store.identityPrivateKey(found.identities[0]).status, KeystoreStatus::notFound);

  auto generated = store.generatePermanentP256(kLabel, kTag);
  ASSERT_TRUE(generated.key);
  EXPECT_TRUE(store.exportKey(*generated.key).key.isP256());
  EXPECT_EQ(store.deleteKeysWithLabel(kLabel), KeystoreStatus::success);
  EXPECT_EQ(store.deleteCertificates(kLabel), KeystoreStatus::success);
  EXPECT_TRUE(filesIn(dir).empty());

  // A line break in an attribute would forge a second attribute line.
  EXPECT_EQ(store.addKey(k1, "label\nApplication-Tag: forged", kTag), KeystoreStatus::other);
  EXPECT_TRUE(filesIn(dir).empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(FileKeystoreTest, KeepsGenericPasswordsByServiceAndAccount) {
  auto store = open();
  const Bytes secret{'s', 0, 0xFF, '\n'};
  EXPECT_EQ(store.copyPassword("svc", "acct").status, KeystoreStatus::notFound);
  EXPECT_EQ(store.updatePassword("svc", "acct", secret), KeystoreStatus::notFound);
  EXPECT_EQ(store.addPassword("svc", "acct", secret), KeystoreStatus::success);
  EXPECT_EQ(store.addPassword("svc", "acct", Bytes{'x'}), KeystoreStatus::duplicateItem);
  EXPECT_EQ(store.addPassword("svc", "other", Bytes{'y'}), KeystoreStatus::success);
  EXPECT_EQ(store.copyPassword("svc", "acct").secret, secret);
  EXPECT_EQ(store.updatePassword("svc", "acct", Bytes{}), KeystoreStatus::success);
  EXPECT_EQ(store.copyPassword("svc", "acct").status, KeystoreStatus::success);
  EXPECT_EQ(store.copyPassword("svc", "acct").secret, Bytes{});

  // Reopening finds the same items.
  auto reopened = open();
  EXPECT_EQ(reopened.copyPassword("svc", "other").secret, Bytes{'y'});

  const auto file = filesIn(dir, "password-");
  ASSERT_EQ(file.size(), 2u);
  for (const auto& f : file)
    fs::permissions(f, fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(reopened.copyPassword("svc", "other").status, KeystoreStatus::notAccessible);
  EXPECT_THAT(lines, Contains(HasSubstr("the password in it is readable by group or others")));

  EXPECT_EQ(reopened.deletePassword("svc", "acct"), KeystoreStatus::success);
  EXPECT_EQ(reopened.deletePassword("svc", "acct"), KeystoreStatus::notFound);
}

TEST_F(FileKeystoreTest, OpeningClearsWhatAnInterruptedWriteLeftBehind) {
  fs::create_directories(dir);
  const auto leftover = dir / "key-0123456789abcdef.pem.tmp-Ab12Cd";
  std::ofstream(leftover) << "half a key";
  const auto unrelated = dir / "notes.txt";
  std::ofstream(unrelated) << "mine";
  auto store = open();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(store.copyIdentities(kLabel).status, KeystoreStatus::notFound);
}

TEST(FileKeystoreLocation, FollowsXdgDataHomeOrElseTheHomeDirectory) {
  struct Case {
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/data", "/data/lumivane/keystore"},
      {"relative/data", "/home/u/.local/share/lumivane/keystore"},
      {"", "/home/u/.local/share/lumivane/keystore"},
      {nullptr, "/home/u/.local/share/lumivane/keystore"},
  };
  for (const auto& c : cases) {
    const auto paths = linux_platform::XdgPaths::resolve(
        [&](const char* name) -> const char* {
          if (std::string_view(name) == "HOME") return "/home/u";
          if (std::string_view(name) == "XDG_DATA_HOME") return c.xdg;
          return nullptr;
        },
        std::nullopt, "host");
    EXPECT_EQ(FileKeystore::defaultDirectory(paths), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace lumivane
