#pragma once

namespace lumivane::StartupPolicy {

// The settings key that remembers whether sharing was on.
inline constexpr const char* sharingActiveKey = "sharingActive";

enum class SharingEvent { started, userStopped, internalStop, quit };

enum class LoginItemState { unsupported, notRegistered, requiresApproval, enabled };

// Sharing starts by itself for an explicit "--start", or for a login launch after a run in
// which sharing was on.
constexpr bool shouldStartSharing(bool cliStart, bool launchedAtLogin, bool sharingWasActive) {
  return cliStart || (launchedAtLogin && sharingWasActive);
}

// Only the user's own stop turns the restore at the next login off.
constexpr bool persistedSharingActive(SharingEvent after, bool current) {
  switch (after) {
    case SharingEvent::started:
      return true;
    case SharingEvent::userStopped:
      return false;
    case SharingEvent::internalStop:
    case SharingEvent::quit:
      return current;
  }
  return current;
}

constexpr bool loginToggleIsOn(LoginItemState state) {
  return state == LoginItemState::enabled;
}
constexpr bool loginItemNeedsApproval(LoginItemState state) {
  return state == LoginItemState::requiresApproval;
}
constexpr bool loginToggleIsAvailable(LoginItemState state) {
  return state != LoginItemState::unsupported;
}

}  // namespace lumivane::StartupPolicy
