/*
 * Turns a MenuState snapshot into the status menu's rows, the icon form and the texts of the
 * warnings. menuRows() is the source of the warning rows: warningTexts() runs it again and keeps
 * the rows whose text begins with the warning prefix. warningSummary() tests the same conditions
 * separately in its own fixed order, and iconForm() derives the warning form from it. Rows are
 * plain data carrying a MenuAction; nothing here acts on them.
 */
#include "core/shell/MenuModel.hpp"

#include <algorithm>
#include <utility>

namespace lumivane {

namespace {

// warningTexts() finds warning rows only by this prefix, so a row that starts with it is listed by
// `ctl status`, and a warning row without it is not.
constexpr const char* kWarn = "\u26A0\uFE0F ";

// Positional initialisation follows MenuRow's field order: kind, action, text, enabled, checked,
// toolTip, id; text rows are disabled.
MenuRow text(std::string t) {
  return {MenuRow::Kind::text, MenuAction::none, std::move(t), false, false, {}, {}};
}
MenuRow button(std::string t, MenuAction action, bool enabled = true) {
  return {MenuRow::Kind::button, action, std::move(t), enabled, false, {}, {}};
}
MenuRow separator() {
  return {MenuRow::Kind::separator, MenuAction::none, {}, false, false, {}, {}};
}

// The detail is appended in parentheses only when it is not empty.
std::string secureInputText(const std::string& warning) {
  std::string t =
      std::string(kWarn) + "Keyboard capture blocked \u2014 another program holds the keyboard";
  if (!warning.empty()) t += " (" + warning + ")";
  return t;
}

}  // namespace

std::vector<MenuRow> menuRows(const MenuState& s) {
  std::vector<MenuRow> rows;
  // An empty version shows as "unknown"; buildStamp and revision are inserted as they are, even
  // when empty.
  const std::string version = s.version.empty() ? "unknown" : s.version;
  rows.push_back(text("Lumivane v" + version + " (" + s.buildStamp + " " + s.revision + ")"));
  rows.push_back(text("Status: " + s.connectionStatus));
  rows.push_back(text("Active Connections: " + std::to_string(s.activeConnectionCount)));

  // Each warning present gets its own separator above it, so several warnings stay visually apart.
  if (s.isUnprotected) {
    rows.push_back(separator());
    // A button, yet it starts with the warning prefix, so warningTexts() lists it too.
    rows.push_back(button(std::string(kWarn) + "No passphrase set \u2014 configure\u2026",
                          MenuAction::configurePassphrase));
  }
  if (s.inputCaptureProblem) {
    rows.push_back(separator());
    rows.push_back(
        text(std::string(kWarn) + "Input capture unavailable \u2014 " + *s.inputCaptureProblem));
  }
  if (s.inputCaptureWarning) {
    rows.push_back(separator());
    rows.push_back(text(std::string(kWarn) + *s.inputCaptureWarning));
  }
  if (s.tlsIdentityUnavailable) {
    rows.push_back(separator());
    rows.push_back(text(std::string(kWarn) +
                        "TLS identity unavailable \u2014 not accepting connections (relaunch to "
                        "regenerate; #178)"));
  }
  if (s.secureInputWarning) {
    rows.push_back(separator());
    rows.push_back(text(secureInputText(*s.secureInputWarning)));
  }
  if (!s.peersNeedingRebuild.empty()) {
    rows.push_back(separator());
    std::vector<std::pair<std::string, std::string>> peers(s.peersNeedingRebuild.begin(),
                                                           s.peersNeedingRebuild.end());
    // Sorted by shown name; stable, so equal names keep the map's fingerprint order, and the id
    // field keeps such rows apart.
    std::stable_sort(peers.begin(), peers.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [id, name] : peers) {
      MenuRow row =
          text(std::string(kWarn) + name + " needs update \u2014 control disabled (#148)");
      row.id = id;
      rows.push_back(std::move(row));
    }
  }
  if (s.currentLogPath) rows.push_back(button("Open Log", MenuAction::openLog));
  rows.push_back(separator());

  if (s.hasUnassignedPeers) {
    rows.push_back(
        button("Configure layout \u2014 new display detected", MenuAction::configureLayout));
    rows.push_back(separator());
  }
  rows.push_back(button("Display Layout\u2026", MenuAction::displayLayout));
  rows.push_back(separator());

  // Start and Stop take opposite enabled states from isRunning, so exactly one of the two is
  // enabled.
  rows.push_back(button("Start Sharing", MenuAction::startSharing, !s.isRunning));
  rows.push_back(button("Stop Sharing", MenuAction::stopSharing, s.isRunning));
  rows.push_back(button("End Remote Session", MenuAction::endRemoteSession, s.isSessionActive));
  MenuRow reset = button("Reset Trusted Peers", MenuAction::resetTrustedPeers);
  reset.toolTip =
      "Clear pinned TLS fingerprints. Use when a peer's identity legitimately changed (OS "
      "reinstall, keychain/signing change) and it can no longer connect.";
  rows.push_back(std::move(reset));
  rows.push_back(separator());

  // The checkbox appears only when the login item can be toggled; its checked state comes from the
  // same login-item state.
  if (StartupPolicy::loginToggleIsAvailable(s.loginItem)) {
    MenuRow login{MenuRow::Kind::checkBox,
                  MenuAction::toggleStartAtLogin,
                  "Start at Login",
                  true,
                  StartupPolicy::loginToggleIsOn(s.loginItem),
                  "Launch Lumivane automatically when you log in. Sharing resumes only if it was "
                  "on when you last quit.",
                  {}};
    rows.push_back(std::move(login));
  }
  rows.push_back(button("Settings\u2026", MenuAction::openSettings));
  rows.push_back(button("Check for Updates\u2026", MenuAction::checkForUpdates));
  rows.push_back(button("About Lumivane", MenuAction::about));
  rows.push_back(button("Quit", MenuAction::quit));
  return rows;
}

IconForm iconForm(const MenuState& s) {
  // Any warning takes precedence over the connected form, whatever the connection count.
  if (!warningSummary(s).empty()) return IconForm::warning;
  return s.activeConnectionCount > 0 ? IconForm::connected : IconForm::idle;
}

// Returns only the first condition that holds; secure input is checked before the TLS identity
// here, while the menu shows the TLS row first.
std::string warningSummary(const MenuState& s) {
  if (s.isUnprotected) return "No passphrase set";
  if (s.inputCaptureProblem) return "Input capture unavailable";
  if (s.inputCaptureWarning) return "Input capture impaired";
  if (s.secureInputWarning) return "Keyboard capture blocked";
  if (s.tlsIdentityUnavailable) return "TLS identity unavailable";
  if (!s.peersNeedingRebuild.empty()) return "A peer needs an update";
  return {};
}

// Example: the row "⚠️ No passphrase set — configure…" yields "No passphrase set — configure…";
// separators and other rows are skipped.
std::vector<std::string> warningTexts(const MenuState& state) {
  std::vector<std::string> out;
  for (const MenuRow& row : menuRows(state))
    if (row.text.starts_with(kWarn)) out.push_back(row.text.substr(std::string_view(kWarn).size()));
  return out;
}

}  // namespace lumivane
