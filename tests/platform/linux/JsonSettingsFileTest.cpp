#include "platform/linux/JsonSettingsFile.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>

#include "support/TempDir.hpp"

namespace lumivane::linux_platform {
namespace {

namespace fs = std::filesystem;
using lumivane::testing::TempDir;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class JsonSettingsFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.path() + "/conf/lumivane/settings.json";
  std::vector<std::string> logged;
  JsonSettingsFile::Log log = [this](const std::string& l) { logged.push_back(l); };
};

TEST_F(JsonSettingsFileTest, EveryKindOfValueSurvivesAReload) {
  const SettingsValue::Dictionary nested{
      {"flag", true},
      {"list", SettingsValue::Array{1, 2.5, "three", Bytes{0, 255}}},
      {"empty", SettingsValue::Dictionary{}}};
  {
    JsonSettingsFile store(path, log);
    store.set("bool", false);
    store.set("int", std::int64_t{-9007199254740993});
    store.set("real", 0.1);
    store.set("whole real", 2.0);
    store.set("text", "caf\xC3\xA9 \"quoted\"");
    store.set("bytes", Bytes{'{', 0, 1, 2, 0x80, 0xFF});
    store.set("empty bytes", Bytes{});
    store.set("dict", nested);
    store.set("gone", 1);
    store.remove("gone");
  }
  JsonSettingsFile store(path, log);
  EXPECT_EQ(store.value("bool"), SettingsValue(false));
  EXPECT_EQ(store.value("int"), SettingsValue(std::int64_t{-9007199254740993}));
  EXPECT_EQ(store.value("real"), SettingsValue(0.1));
  EXPECT_EQ(store.value("whole real"), SettingsValue(2.0));  // stays a real, not an integer
  EXPECT_EQ(store.value("text"), SettingsValue("caf\xC3\xA9 \"quoted\""));
  EXPECT_EQ(store.value("bytes"), SettingsValue(Bytes{'{', 0, 1, 2, 0x80, 0xFF}));
  EXPECT_EQ(store.value("empty bytes"), SettingsValue(Bytes{}));
  EXPECT_EQ(store.value("dict"), SettingsValue(nested));
  EXPECT_FALSE(store.contains("gone"));
  EXPECT_TRUE(logged.empty());
}

TEST_F(JsonSettingsFileTest, FileAndDirectoryArePrivate) {
  JsonSettingsFile store(path, log);
  store.set("k", 1);
  store.flush();
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(fs::path(path).parent_path()), 0700u);
}

TEST_F(JsonSettingsFileTest, CorruptFileIsMovedAsideNotOverwritten) {
  fs::create_directories(fs::path(path).parent_path());
  for (const char* content : {"{\"deviceId\": \"A\", trunc", "[1,2]", "\xFF\xFE"}) {
    { std::ofstream(path) << content; }
    logged.clear();
    JsonSettingsFile store(path, log);
    EXPECT_EQ(store.keys().size(), 0u) << content;
    ASSERT_EQ(logged.size(), 1u) << content;
    EXPECT_NE(logged[0].find("moved it to"), std::string::npos) << logged[0];
    store.set("deviceId", "B");  // the new file does not replace the bad one's copy
    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos &&
          testing::readFile(entry.path().string()) == content)
        keptAside = true;
    EXPECT_TRUE(keptAside) << content;
  }
  // Every bad file is still there, each under its own name.
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    aside += entry.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_EQ(aside, 3);
}

TEST_F(JsonSettingsFileTest, OneUnreadableValueCostsOnlyItsKey) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << R"({"ok": 1, "bad": {"$data": "***"}, "null": null})";
  JsonSettingsFile store(path, log);
  EXPECT_EQ(store.intValue("ok", 0), 1);
  EXPECT_FALSE(store.contains("bad"));
  EXPECT_FALSE(store.contains("null"));
}

// A writer killed at random points always leaves a complete file holding either the value it
// had acknowledged last or the one it was writing.
TEST_F(JsonSettingsFileTest, SurvivesSigkillAtAnyPointOfAWrite) {
  std::mt19937 rng(12345);
  std::int64_t acknowledged = 0;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::int64_t start = acknowledged;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      JsonSettingsFile store(path, [](const std::string&) {});
      for (std::int64_t n = start + 1;; ++n) {
        store.set("record", SettingsValue::Dictionary{
                                {"n", n}, {"payload", std::string(20000, char('a' + n % 26))}});
        store.flush();
        ssize_t w = ::write(pipeFds[1], &n, sizeof n);
        (void)w;
      }
    }
    ::close(pipeFds[1]);
    const int writesBeforeKill = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < writesBeforeKill; ++i)
      ASSERT_EQ(::read(pipeFds[0], &acknowledged, sizeof acknowledged),
                static_cast<ssize_t>(sizeof acknowledged));
    // Spread the kill over the next write.
    volatile unsigned spin = std::uniform_int_distribution<unsigned>(0, 2000000)(rng);
    while (spin)
      spin = spin - 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::int64_t more;
    while (::read(pipeFds[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more))
      acknowledged = more;
    ::close(pipeFds[0]);

    const std::string text = testing::readFile(path);
    auto parsed = JsonSettingsFile::parse(text);
    ASSERT_TRUE(parsed) << "round " << round << ": torn file:\n" << text.substr(0, 200);
    const auto& record = *parsed->at("record").asDictionary();
    const std::int64_t n = *record.at("n").asInt();
    EXPECT_TRUE(n == acknowledged || n == acknowledged + 1) << n << " vs " << acknowledged;
    EXPECT_EQ(*record.at("payload").asText(), std::string(20000, char('a' + n % 26)));
    acknowledged = n;
  }
  // The clean-up after the takeover clears the temporary files of interrupted writes.
  JsonSettingsFile reopened(path, log);
  reopened.removeLeftoverTemporaryFiles();
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  EXPECT_TRUE(logged.empty());
}

// The engine sets values in bursts (a flood of greetings, a layout drag): the caller never waits
// for the disk, a burst costs a few writes, and what is on disk in the end is the last value.
TEST_F(JsonSettingsFileTest, ABurstOfChangesIsCoalescedAndTheLastValueIsWritten) {
  constexpr std::int64_t kUpdates = 4000;
  {
    JsonSettingsFile store(path, log);
    for (std::int64_t n = 1; n <= kUpdates; ++n) {
      store.set("peerHostnames", SettingsValue::Dictionary{{"peer", "host-" + std::to_string(n)}});
      store.set("counter", n);
      EXPECT_EQ(store.value("counter"), SettingsValue(n));  // memory is the truth at once
    }
    store.flush();
    // Each write is an fsync; thousands of in-memory changes fit into one, whatever the disk.
    EXPECT_LE(store.writeCount(), static_cast<std::uint64_t>(kUpdates / 20));
    EXPECT_GE(store.writeCount(), 1u);
    auto onDisk = JsonSettingsFile::parse(testing::readFile(path));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->at("counter"), SettingsValue(kUpdates));

    // A change left pending at destruction is still written.
    store.set("counter", kUpdates + 1);
  }
  JsonSettingsFile reopened(path, log);
  EXPECT_EQ(reopened.value("counter"), SettingsValue(kUpdates + 1));
  EXPECT_EQ(reopened.value("peerHostnames"),
            SettingsValue(SettingsValue::Dictionary{{"peer", "host-" + std::to_string(kUpdates)}}));
  EXPECT_TRUE(logged.empty());
}

// Bytes are the one-entry object {"$data": ...}; a dictionary that looks like it (a peer may
// choose "$data" as its identifier) must come back as the dictionary it was.
TEST_F(JsonSettingsFileTest, DictionariesWithDataLikeKeysReloadAsDictionaries) {
  using Dictionary = SettingsValue::Dictionary;
  const std::vector<std::pair<const char*, SettingsValue>> cases = {
      {"pin under $data", Dictionary{{"$data", "3F:A0:11"}}},
      {"bytes under $data", Dictionary{{"$data", Bytes{1, 2, 3}}}},
      {"escaped-looking key", Dictionary{{"$$data", "x"}}},
      {"many dollars", Dictionary{{"$$$data", 1}, {"$data", 2}, {"data", 3}, {"$", 4}}},
      {"other dollar keys", Dictionary{{"$datum", "a"}, {"$data$", "b"}, {"$$", "c"}}},
      {"nested", Dictionary{{"outer", Dictionary{{"$data", Dictionary{{"$data", "deep"}}}}}}},
      {"in an array", SettingsValue::Array{Dictionary{{"$data", "AAAA"}}, Bytes{9}}},
  };
  {
    JsonSettingsFile store(path, log);
    for (const auto& [name, value] : cases)
      store.set(name, value);
  }
  JsonSettingsFile store(path, log);
  for (const auto& [name, value] : cases)
    EXPECT_EQ(store.value(name), value) << name;
}

// What earlier versions wrote reads as it did: bytes as {"$data": ...}, and dictionary keys
// beginning with "$" that are not of the escaped form, as they are.
TEST_F(JsonSettingsFileTest, FilesWrittenBeforeTheEscapeStillRead) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << R"({"peerTlsCertificates": {"A": {"$data": "AQID"}},)"
                      << R"( "dict": {"$weird": 1, "$data": "AQID", "more": 2}})";
  JsonSettingsFile store(path, log);
  EXPECT_EQ(store.value("peerTlsCertificates"),
            SettingsValue(SettingsValue::Dictionary{{"A", Bytes{1, 2, 3}}}));
  EXPECT_EQ(store.value("dict"), SettingsValue(SettingsValue::Dictionary{
                                     {"$weird", 1}, {"$data", "AQID"}, {"more", 2}}));
}

struct RefusedFolderCase {
  const char* name;
  // Makes the folder (or the file in it) unsafe; false when this system cannot.
  std::function<bool(const std::string& folder, const std::string& file)> spoil;
};

class JsonSettingsFileRefusal : public ::testing::TestWithParam<RefusedFolderCase> {};

// Another user who can write the folder (or who owns it, or the file) could plant pins, turn the
// passphrase off or narrow the interfaces: such a file is neither read nor written.
TEST_P(JsonSettingsFileRefusal, AFolderOrFileOthersControlIsNeitherReadNorWritten) {
  TempDir dir;
  const std::string folder = dir.path() + "/lumivane";
  const std::string file = folder + "/settings.json";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string planted = R"({"pskEnabled": false, "peerFingerprints": {"evil": "AA"}})";
  std::ofstream(file) << planted;
  if (!GetParam().spoil(folder, file)) GTEST_SKIP() << "needs root to give files away";

  std::vector<std::string> logged;
  {
    JsonSettingsFile store(file, [&](const std::string& l) { logged.push_back(l); });
    ASSERT_TRUE(store.refusal());
    EXPECT_TRUE(store.keys().empty());
    store.set("pskEnabled", true);
    EXPECT_EQ(store.value("pskEnabled"), SettingsValue(true));  // for this run only
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Settings: refusing " + file + ": ")) << logged[0];
  EXPECT_EQ(testing::readFile(file), planted) << "the refused file was replaced";
}

constexpr uid_t kOtherUser = 4242;

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSettingsFileRefusal,
    ::testing::Values(RefusedFolderCase{"group_writable_folder",
                                        [](const std::string& folder, const std::string&) {
                                          return ::chmod(folder.c_str(), 0770) == 0;
                                        }},
                      RefusedFolderCase{"world_writable_folder",
                                        [](const std::string& folder, const std::string&) {
                                          return ::chmod(folder.c_str(), 01777) == 0;
                                        }},
                      RefusedFolderCase{"folder_of_another_user",
                                        [](const std::string& folder, const std::string&) {
                                          return ::geteuid() == 0 &&
                                                 ::chown(folder.c_str(), kOtherUser, kOtherUser) ==
                                                     0;
                                        }},
                      RefusedFolderCase{"file_of_another_user",
                                        [](const std::string&, const std::string& file) {
                                          return ::geteuid() == 0 &&
                                                 ::chown(file.c_str(), kOtherUser, kOtherUser) == 0;
                                        }},
                      RefusedFolderCase{"file_is_a_symbolic_link",
                                        [](const std::string&, const std::string& file) {
                                          fs::rename(file, file + ".real");
                                          fs::create_symlink(file + ".real", file);
                                          return true;
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonSettingsFilePath, FollowsXdgConfigHomeThenHome) {
  auto pathWith = [](const char* xdg) {
    return JsonSettingsFile::defaultPath(XdgPaths::resolve(
        [xdg](const char* name) -> const char* {
          if (std::string_view(name) == "XDG_CONFIG_HOME") return xdg;
          if (std::string_view(name) == "HOME") return "/home/u";
          return nullptr;
        },
        std::nullopt, "host"));
  };
  EXPECT_EQ(pathWith("/x/conf"), "/x/conf/lumivane/settings.json");
  EXPECT_EQ(pathWith("relative"), "/home/u/.config/lumivane/settings.json");  // not absolute
}

// Of two copies starting together the newer reads the live file before it ends the older one,
// which may be about to rename its last write into place: opening must leave that write alone.
TEST_F(JsonSettingsFileTest, OpeningLeavesTemporaryFilesToTheCleanUpAfterTheTakeover) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "{\"saved\": 1}\n";
  const std::string pending = path + ".tmp-Ab12Cd";
  std::ofstream(pending) << "{\"saved\": 2}\n";
  const std::string otherFiles = fs::path(path).parent_path().string() + "/other.json.tmp-Ab12Cd";
  std::ofstream(otherFiles) << "{}";

  {
    JsonSettingsFile early(path, log);
    EXPECT_EQ(early.value("saved"), SettingsValue(std::int64_t{1}));
  }
  ASSERT_TRUE(fs::exists(pending)) << "the older copy's write was removed";
  fs::rename(pending, path);
  JsonSettingsFile store(path, log);
  EXPECT_EQ(store.value("saved"), SettingsValue(std::int64_t{2}));

  std::ofstream(pending) << "{\"saved\": 3}\n";
  store.removeLeftoverTemporaryFiles();
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_TRUE(fs::exists(otherFiles)) << "only this file's temporaries are its own";
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace lumivane::linux_platform
