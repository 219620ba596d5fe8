#pragma once

namespace lumivane::ClipboardGate {

// Whether a local clipboard change may be sent to peers at all.
inline bool allowsBroadcast(bool syncEnabled) {
  return syncEnabled;
}

// Whether a clipboard text received from a peer may be written to the local clipboard.
inline bool allowsApply(bool syncEnabled, bool fromAuthenticatedPeer) {
  return syncEnabled && fromAuthenticatedPeer;
}

}  // namespace lumivane::ClipboardGate
