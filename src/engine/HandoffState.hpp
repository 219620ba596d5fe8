#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// Who controls whom: passing control across an edge and back, and what shows it on screen.
struct HandoffState {
  // A time stamp before any real one.
  static constexpr double kDistantPast = -62135769600.0;

  struct Properties {
    Published<bool> isSessionActive{false};
    Published<bool> isControllingRemote{false};
    Published<bool> isBeingControlledRemotely{false};
    Published<bool> dimDisplayEnabled{true};
    Published<double> dimDisplayLevel{0.3};
  } published;

  // The value isBeingControlledRemotely had before its latest assignment.
  bool wasBeingControlled = false;
  std::optional<std::string> controllingPeerId;
  std::optional<std::string> controlledByPeerId;
  std::optional<SelectedEdge> controllingEdge;
  std::optional<SelectedEdge> remoteReturnEdge;
  std::optional<SelectedEdge> remoteEntryEdge;
  std::optional<std::string> pendingControlPeerId;
  std::optional<SelectedEdge> pendingControlEdge;
  Timer pendingControlTimer;
  std::optional<Point> pendingControlWarpPoint;
  std::optional<std::string> pendingRedirectPeerId;
  std::optional<SelectedEdge> pendingRedirectEdge;
  double pendingRedirectNormX = 0;
  double pendingRedirectNormY = 0;
  double lastControlSwitchTime = 0;
  Timer keepaliveTimer;
  Timer receiverWatchdogTimer;
  double lastPongTime = kDistantPast;
  double lastPingReceivedTime = kDistantPast;
  bool senderHUDShown = false;
  std::string senderHUDLabel;
  std::size_t dimOverlayCount = 0;
};

}  // namespace lumivane
