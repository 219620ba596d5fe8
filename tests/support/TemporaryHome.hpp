#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"

namespace lumivane::test {

// A home of its own for real copies of the program: settings, autostart folder and registry
// of running copies, so that tests never touch the user's or each other's.
class TemporaryHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumivane-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    std::filesystem::create_directories(home_ + "/run");
    ::chmod((home_ + "/run").c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/config"},
            {"XDG_CACHE_HOME", home_ + "/cache"},
            {"XDG_STATE_HOME", home_ + "/state"},
            {"XDG_RUNTIME_DIR", home_ + "/run"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_ + "/no-system-bus"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  }
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args = {}) {
    args.insert(args.begin(), LUMIVANE_EXECUTABLE);
    auto child = std::make_unique<ChildProcess>(args, environment());
    EXPECT_TRUE(child->started());
    return child;
  }
  // The gate's launch-context line comes well after the copy has entered the registry.
  static bool ready(ChildProcess& copy) { return copy.waitForOutput("Launch context: ", 20); }

  std::string home_;
};

}  // namespace lumivane::test
