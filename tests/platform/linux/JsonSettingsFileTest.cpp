#include "platform/linux/JsonSettingsFile.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
