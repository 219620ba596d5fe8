/*
 * The names under which the engine keeps its settings in the settings store, one constant per
 * setting. ShareManager passes them to the store and to SettingsCodec when it loads values at
 * construction and when a change observer writes a value back. When computeDeviceId makes a new
 * device id, it removes every key listed in identityBoundKeys from the store.
 */
#pragma once

namespace lumivane::SettingsKeys {

// computeDeviceId reads this key. If it holds no text, a new id is made and stored here, and the
// identity-bound keys are cleared.
inline constexpr const char* deviceId = "deviceId";
inline constexpr const char* dimDisplayEnabled = "dimDisplayEnabled";
inline constexpr const char* dimDisplayLevel = "dimDisplayLevel";
inline constexpr const char* clipboardSyncEnabled = "clipboardSyncEnabled";
inline constexpr const char* allowedNetworkInterfaces = "allowedNetworkInterfaces";
inline constexpr const char* displayAlignmentOffset = "displayAlignmentOffset";
inline constexpr const char* remoteOffsetX = "remoteOffsetX";
inline constexpr const char* remoteOffsetY = "remoteOffsetY";
inline constexpr const char* remoteDisplayW = "remoteDisplayW";
inline constexpr const char* remoteDisplayH = "remoteDisplayH";
inline constexpr const char* edgePeerMap = "edgePeerMap";
// Stored in SettingsCodec's point-map form ({"x", "y"} per peer), not as the
// remoteOffsetX/remoteOffsetY reals.
inline constexpr const char* peerOffsets = "peerOffsets";
inline constexpr const char* peerDisplaySizes = "peerDisplaySizes";
inline constexpr const char* peerScreenLayouts = "peerScreenLayouts";
// Stored and read as an integer, with 0 when absent, like myCanvasY.
inline constexpr const char* myCanvasX = "myCanvasX";
inline constexpr const char* myCanvasY = "myCanvasY";
inline constexpr const char* peerTopology = "peerTopology";
// Uses the same binary-JSON topology form as peerTopology; both are decoded and encoded by the
// same codec functions.
inline constexpr const char* removedPeers = "removedPeers";
inline constexpr const char* topologyConfigured = "topologyConfigured";
inline constexpr const char* layoutVersion = "layoutVersion";
inline constexpr const char* layoutOrigin = "layoutOrigin";
inline constexpr const char* pskEnabled = "pskEnabled";
inline constexpr const char* pskPassphrase = "pskPassphrase";
inline constexpr const char* recallHotkey = "recallHotkey";
inline constexpr const char* selectedEdge = "selectedEdge";
inline constexpr const char* peerHostnames = "peerHostnames";
// Written only through savePeerFingerprints, not by a change observer.
inline constexpr const char* peerFingerprints = "peerFingerprints";
inline constexpr const char* sharingActive = "sharingActive";
inline constexpr const char* securityChoiceResolved = "securityChoiceResolved";
inline constexpr const char* tlsIdentityFingerprint = "tlsIdentityFingerprint";
// Its stored name begins with a capital letter, unlike the others.
inline constexpr const char* updateManifestURL = "UpdateManifestURL";
inline constexpr const char* legacyDomainMigrated = "legacyDomainMigrated";

// Keys that describe peers and positions relative to this copy's identity; a new identity
// makes them meaningless.
inline constexpr const char* identityBoundKeys[] = {
    peerDisplaySizes, peerScreenLayouts, peerOffsets, edgePeerMap,
    peerHostnames,    peerTopology,      "topologyConfigured",
};

}  // namespace lumivane::SettingsKeys
