#pragma once

#include "core/shell/StartupPolicy.hpp"

namespace lumivane::LoginItemRefresh {

// Opening the menu again and again re-reads the login item at most this often (seconds).
inline constexpr double throttle = 0.5;

// Whether a refresh asked for at `now` reads the platform's state again.
constexpr bool shouldRead(bool force, double now, double lastRead) {
  return force || now - lastRead >= throttle;
}

// What choosing "Start at Login" asks for: on from every state but enabled, off from enabled.
constexpr bool toggleTarget(StartupPolicy::LoginItemState state) {
  return state != StartupPolicy::LoginItemState::enabled;
}

}  // namespace lumivane::LoginItemRefresh
