#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/StartupPolicy.hpp"

namespace lumivane {

// Everything the status menu and its icon show, read from the engine and the login-item
// model at one moment.
struct MenuState {
  std::string version;
  std::string buildStamp;
  std::string revision;
  std::string connectionStatus;
  std::int64_t activeConnectionCount = 0;
  bool isUnprotected = false;
  // Present while local input cannot be captured, with why.
  std::optional<std::string> inputCaptureProblem;
  // Present while input is captured but something keeps it from working fully, with what.
  std::optional<std::string> inputCaptureWarning;
  bool tlsIdentityUnavailable = false;
  std::optional<std::string> secureInputWarning;
  // Peers that need a newer build, by fingerprint, with the name shown.
  std::map<std::string, std::string> peersNeedingRebuild;
  std::optional<std::string> currentLogPath;
  bool hasUnassignedPeers = false;
  bool isRunning = false;
  bool isSessionActive = false;
  StartupPolicy::LoginItemState loginItem = StartupPolicy::LoginItemState::unsupported;
};

enum class MenuAction {
  none,
  configurePassphrase,
  openLog,
  configureLayout,
  displayLayout,
  startSharing,
  stopSharing,
  endRemoteSession,
  resetTrustedPeers,
  toggleStartAtLogin,
  openSettings,
  checkForUpdates,
  about,
  quit,
};

struct MenuRow {
  enum class Kind { text, button, checkBox, separator };
  Kind kind = Kind::text;
  MenuAction action = MenuAction::none;
  std::string text;
  bool enabled = false;
  bool checked = false;
  std::string toolTip;
  // Names a row among several of one kind (a peer's fingerprint).
  std::string id;
};

// The rows of the status menu, top to bottom; the fallback window shows the same rows.
std::vector<MenuRow> menuRows(const MenuState& state);

enum class IconForm { idle, connected, warning };
IconForm iconForm(const MenuState& state);

// The first warning, as the icon's tool tip names it; empty without one.
std::string warningSummary(const MenuState& state);

// The texts of the menu's warning rows, in the menu's order (what `lumivane ctl status` lists).
std::vector<std::string> warningTexts(const MenuState& state);

}  // namespace lumivane
