#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/shell/DefaultsMigration.hpp"
#include "core/shell/StartupPolicy.hpp"
#include "core/shell/TranslocationCheck.hpp"
#include "core/trust/FirstRunSecurity.hpp"

namespace lumivane {
namespace {

TEST(StartupPolicy, SharingStartsForTheCommandLineOrALoginAfterAnActiveRun) {
  for (bool cli : {false, true})
    for (bool login : {false, true})
      for (bool wasActive : {false, true})
        EXPECT_EQ(StartupPolicy::shouldStartSharing(cli, login, wasActive),
                  cli || (login && wasActive))
            << cli << login << wasActive;
}

TEST(StartupPolicy, OnlyTheUsersStopForgetsThatSharingWasOn) {
  using enum StartupPolicy::SharingEvent;
  for (bool current : {false, true}) {
    EXPECT_TRUE(StartupPolicy::persistedSharingActive(started, current));
    EXPECT_FALSE(StartupPolicy::persistedSharingActive(userStopped, current));
    EXPECT_EQ(StartupPolicy::persistedSharingActive(internalStop, current), current);
    EXPECT_EQ(StartupPolicy::persistedSharingActive(quit, current), current);
  }
}

TEST(StartupPolicy, LoginToggleFollowsTheItemState) {
  using S = StartupPolicy::LoginItemState;
  struct Case {
    S state;
    bool on, needsApproval, available;
  } cases[] = {{S::unsupported, false, false, false},
               {S::notRegistered, false, false, true},
               {S::requiresApproval, false, true, true},
               {S::enabled, true, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(StartupPolicy::loginToggleIsOn(c.state), c.on);
    EXPECT_EQ(StartupPolicy::loginItemNeedsApproval(c.state), c.needsApproval);
    EXPECT_EQ(StartupPolicy::loginToggleIsAvailable(c.state), c.available);
  }
}

TEST(FirstRunSecurity, PromptsOnlyWhileUnprotectedAndUnresolved) {
  EXPECT_TRUE(FirstRunSecurity::shouldPrompt(false, true));
  EXPECT_FALSE(FirstRunSecurity::shouldPrompt(true, true));
  EXPECT_FALSE(FirstRunSecurity::shouldPrompt(false, false));
  EXPECT_FALSE(FirstRunSecurity::shouldPrompt(true, false));
}

TEST(TranslocationCheck, MatchesTheTranslocationFolderOnly) {
  EXPECT_TRUE(TranslocationCheck::isTranslocated(
      "/private/var/folders/x/AppTranslocation/1234/d/Lumivane.app"));
  EXPECT_FALSE(TranslocationCheck::isTranslocated("/Applications/Lumivane.app"));
  EXPECT_FALSE(TranslocationCheck::isTranslocated("/opt/AppTranslocation"));
  EXPECT_FALSE(TranslocationCheck::isTranslocated("/usr/bin/lumivane"));
}

// The smallest store the migration works on.
struct MapStore {
  std::map<std::string, std::string> values;
  int writes = 0;
  bool contains(const std::string& key) const { return values.count(key) > 0; }
  void set(const std::string& key, std::string value) {
    values[key] = std::move(value);
    ++writes;
  }
  void set(const std::string& key, bool value) { set(key, std::string(value ? "true" : "false")); }
};

using Legacy = std::optional<std::map<std::string, std::string>>;

TEST(DefaultsMigration, CopiesMissingValuesOnceAndNeverOverwrites) {
  MapStore store;
  store.values = {{"selectedEdge", "Left"}};
  const Legacy legacy = std::map<std::string, std::string>{
      {"selectedEdge", "Top"}, {"dimDisplayLevel", "0.5"}, {"pskEnabled", "true"}};

  EXPECT_EQ(DefaultsMigration::migrateIfNeeded(store, [&] { return legacy; }), 2);
  EXPECT_EQ(store.values["selectedEdge"], "Left");
  EXPECT_EQ(store.values["dimDisplayLevel"], "0.5");
  EXPECT_EQ(store.values["pskEnabled"], "true");
  EXPECT_EQ(store.values[DefaultsMigration::markerKey], "true");

  // The next launch finds the marker and does not even read the legacy values.
  const int writes = store.writes;
  bool asked = false;
  EXPECT_EQ(DefaultsMigration::migrateIfNeeded(store,
                                               [&] {
                                                 asked = true;
                                                 return legacy;
                                               }),
            0);
  EXPECT_FALSE(asked);
  EXPECT_EQ(store.writes, writes);
}

TEST(DefaultsMigration, MarksEvenWhenEverythingWasAlreadyPresent) {
  MapStore store;
  store.values = {{"a", "1"}};
  const Legacy legacy = std::map<std::string, std::string>{{"a", "2"}};
  EXPECT_EQ(DefaultsMigration::migrateIfNeeded(store, [&] { return legacy; }), 0);
  EXPECT_TRUE(store.contains(DefaultsMigration::markerKey));
  EXPECT_EQ(store.values["a"], "1");
}

TEST(DefaultsMigration, AbsentOrEmptyLegacyLeavesNoMarker) {
  for (const Legacy& legacy : {Legacy{}, Legacy{std::map<std::string, std::string>{}}}) {
    MapStore store;
    EXPECT_EQ(DefaultsMigration::migrateIfNeeded(store, [&] { return legacy; }), 0);
    EXPECT_EQ(store.writes, 0);
  }
}

TEST(DefaultsMigration, ALegacyMarkerIsNotCopiedAsASetting) {
  MapStore store;
  const Legacy legacy =
      std::map<std::string, std::string>{{DefaultsMigration::markerKey, "false"}, {"x", "1"}};
  EXPECT_EQ(DefaultsMigration::migrateIfNeeded(store, [&] { return legacy; }), 1);
  EXPECT_EQ(store.values[DefaultsMigration::markerKey], "true");
}

}  // namespace
}  // namespace lumivane
