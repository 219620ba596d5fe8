#pragma once

#include "core/shell/LaunchContext.hpp"
#include "platform/linux/SingleInstance.hpp"

namespace lumivane::app {

// The application before its engine exists: the start-up sequence that runs once per
// process, and what it leaves for the rest of the run (the launch context, this copy's entry
// in the registry of running copies).
class LumivaneApp {
 public:
  // Needs the application object; blocks for up to 3 s while older copies terminate.
  LumivaneApp();

  LaunchContext& launchContext() { return launchContext_; }
  // A newer copy started at the same moment while the registry was locked: this one leaves
  // the field to it and quits.
  bool superseded() const { return superseded_; }

 private:
  void armLaunchContext();
  void migrateLegacySettings();
  void terminateOlderInstances();

  LaunchContext launchContext_;
  linux_platform::InstanceRegistry registry_;
  bool superseded_ = false;
};

}  // namespace lumivane::app
