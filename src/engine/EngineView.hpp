#pragma once

#include "engine/CaptureState.hpp"
#include "engine/ClipboardState.hpp"
#include "engine/ConnectionsState.hpp"
#include "engine/DiscoveryState.hpp"
#include "engine/GeometryState.hpp"
#include "engine/HandoffState.hpp"
#include "engine/IdentityState.hpp"
#include "engine/LayoutState.hpp"
#include "engine/LifecycleState.hpp"
#include "engine/PassphraseState.hpp"
#include "engine/ReclaimState.hpp"
#include "engine/TrustState.hpp"

namespace lumivane {

// What the user interface and `lumivane ctl` may read of the engine: every published
// property, by the subsystem that owns it, with its change notifications. Changes go through
// the engine's operations.
struct EngineView {
  const IdentityState::Properties& identity;
  const LifecycleState::Properties& lifecycle;
  const ConnectionsState::Properties& connections;
  const DiscoveryState::Properties& discovery;
  const TrustState::Properties& trust;
  const PassphraseState::Properties& passphrase;
  const LayoutState::Properties& layout;
  const GeometryState::Properties& geometry;
  const CaptureState::Properties& capture;
  const HandoffState::Properties& handoff;
  const ReclaimState::Properties& reclaim;
  const ClipboardState::Properties& clipboard;
};

}  // namespace lumivane
