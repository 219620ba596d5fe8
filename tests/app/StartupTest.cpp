/*
 * Launches the real program in a temporary home to check startup behaviour: a one-time copy of
 * settings from a legacy settings file, and --help printing its options without disturbing a
 * running copy.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/JsonSettingsFile.hpp"
#include "support/TemporaryHome.hpp"

namespace lumivane {
namespace {

using test::TemporaryHome;

TEST_F(TemporaryHome, LegacySettingsAreCopiedOnceWithoutOverwriting) {
  const std::string dir = home_ + "/config/lumivane";
  std::filesystem::create_directories(dir);
  // The current file already holds selectedEdge, so of the legacy file's three keys only
  // dimDisplayLevel and pskEnabled are copied, which gives "migrated 2 settings", and selectedEdge
  // stays "Left".
  std::ofstream(dir + "/settings.json") << R"({"selectedEdge": "Left"})";
  std::ofstream(dir + "/com.example.Lumivane.json")
      << R"({"selectedEdge": "Top", "dimDisplayLevel": 0.5, "pskEnabled": true})";
  const std::string line =
      "Lumivane: migrated 2 settings from legacy com.example.Lumivane settings file";

  auto first = launch();
  ASSERT_TRUE(ready(*first)) << first->output();
  EXPECT_NE(first->output().find(line), std::string::npos) << first->output();
  first->signal(SIGTERM);
  ASSERT_TRUE(first->waitForExit(10));

  // Read directly from disk after the first copy has exited.
  linux_platform::JsonSettingsFile settings(dir + "/settings.json", [](const std::string&) {});
  EXPECT_EQ(settings.text("selectedEdge"), "Left");
  EXPECT_EQ(settings.realValue("dimDisplayLevel", 0), 0.5);
  EXPECT_EQ(settings.boolValue("pskEnabled", false), true);
  // The migration flag is stored, and the second launch below prints no migration line.
  EXPECT_EQ(settings.boolValue("legacyDomainMigrated", false), true);

  auto second = launch();
  ASSERT_TRUE(ready(*second)) << second->output();
  EXPECT_EQ(second->output().find("Lumivane: migrated"), std::string::npos) << second->output();
}

TEST_F(TemporaryHome, HelpListsTheOptionsAndLeavesARunningCopyAlone) {
  auto running = launch();
  ASSERT_TRUE(ready(*running)) << running->output();

  auto help = launch({"--help"});
  auto status = help->waitForExit(10);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  for (const char* option :
       {"\n  --start ", "\n  --login ", "\n  --edge EDGE ", "\n  --recall-key KEYS ",
        "\n  --debug ", "\n  --reset-pins ", "\n  --help "})
    EXPECT_NE(help->output().find(option), std::string::npos) << option << help->output();
  EXPECT_EQ(help->output().find("terminating duplicate"), std::string::npos) << help->output();
  // waitForExit(0) only polls: the running copy must still be alive after --help.
  EXPECT_FALSE(running->waitForExit(0)) << "--help replaced the running copy";
}

}  // namespace
}  // namespace lumivane
