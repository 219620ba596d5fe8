/*
 * Builds the engine: it loads every persisted setting into the subsystems' published properties
 * and wires their write-back to the settings store. Construction loads values first and arms the
 * change observers only afterwards. Because of that order, the values set while loading are not
 * written back, and every later change is. Structured values pass through SettingsCodec in both
 * directions. Peer host names and fingerprints are plain fields, saved only by explicit calls.
 * view() bundles each subsystem's published part for the user interface.
 */
#include "engine/ShareManager.hpp"

#include "core/common/Uuid.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/SettingsKeys.hpp"

namespace lumivane {

namespace K = SettingsKeys;

// Order matters. dropContradictoryTombstones needs the loaded topology and tombstones, and the
// observers must exist before anything outside construction changes a property.
ShareManager::ShareManager(Ports ports) : ports_(ports) {
  loadSettings();
  armChangeObservers();
  // The busy check holds only a weak_ptr to alive_. Once this engine is destroyed it answers false
  // without touching handoff_.
  startUpdateChecker([alive = std::weak_ptr<int>(alive_), this] {
    return alive.lock() != nullptr && handoff_.published.isSessionActive.get();
  });
  parseCommandLineArguments();
  updateScreenBounds();
  dropContradictoryTombstones();
  observeSystemEvents();
}

// Destroying alive_ along with the other members is what makes every weakly() wrapper and the
// update checker's check stop acting.
ShareManager::~ShareManager() = default;

// Reuses a stored id. Otherwise it formats a UUID from two random draws, stores it, and removes
// the identity-bound keys. Example: a store with peerOffsets but no deviceId loses peerOffsets
// here.
void ShareManager::computeDeviceId() {
  auto& store = ports_.settings;
  if (auto stored = store.text(K::deviceId)) {
    identity_.deviceId = *stored;
    return;
  }
  identity_.deviceId = Uuid::format(ports_.random.next(), ports_.random.next());
  store.set(K::deviceId, identity_.deviceId);
  for (const char* key : K::identityBoundKeys)
    store.remove(key);
}

// Each read supplies its own default, and the codec decoders give defaults for missing or wrongly
// typed data, so loading cannot fail. For example, dimming defaults to on at level 0.3.
void ShareManager::loadSettings() {
  const SettingsStore& store = ports_.settings;
  auto& random = ports_.random;

  // Runs first because it can remove identity-bound keys that the reads below would otherwise
  // load.
  computeDeviceId();
  identity_.localHostname = ports_.system.hostName();
  // If below(n) yields values under n, the tag lies in 1..INT64_MAX: never zero, and the +1 cannot
  // overflow.
  identity_.SHARE_TAG = static_cast<std::int64_t>(random.below(INT64_MAX)) + 1;
  // The launch value is kept apart from sharingActive, which later changes.
  lifecycle_.sharingActiveAtLaunch = store.boolValue(K::sharingActive, false);
  lifecycle_.sharingActive = lifecycle_.sharingActiveAtLaunch;

  handoff_.published.dimDisplayEnabled.set(store.boolValue(K::dimDisplayEnabled, true));
  handoff_.published.dimDisplayLevel.set(store.realValue(K::dimDisplayLevel, 0.3));
  clipboard_.published.clipboardSyncEnabled.set(store.boolValue(K::clipboardSyncEnabled, true));
  discovery_.published.allowedNetworkInterfaces.set(
      SettingsCodec::decodeTextSet(store.value(K::allowedNetworkInterfaces)));
  geometry_.published.displayAlignmentOffset.set(store.realValue(K::displayAlignmentOffset, 0));
  geometry_.published.remoteOffsetX.set(store.realValue(K::remoteOffsetX, 0));
  geometry_.published.remoteOffsetY.set(store.realValue(K::remoteOffsetY, 0));
  geometry_.published.remoteDisplayW.set(store.intValue(K::remoteDisplayW, 0));
  geometry_.published.remoteDisplayH.set(store.intValue(K::remoteDisplayH, 0));
  layout_.published.edgePeerMap.set(SettingsCodec::decodeEdgePeerMap(store.value(K::edgePeerMap)));
  layout_.published.peerOffsets.set(SettingsCodec::decodePointMap(store.value(K::peerOffsets)));
  geometry_.published.peerDisplaySizes.set(
      SettingsCodec::decodeSizeMap(store.value(K::peerDisplaySizes)));
  geometry_.published.peerScreenLayouts.set(
      SettingsCodec::decodeRectListMap(store.value(K::peerScreenLayouts)));
  layout_.published.myCanvasX.set(store.intValue(K::myCanvasX, 0));
  layout_.published.myCanvasY.set(store.intValue(K::myCanvasY, 0));
  layout_.published.peerTopology.set(SettingsCodec::decodeTopology(store.value(K::peerTopology)));
  layout_.published.removedPeers.set(SettingsCodec::decodeTopology(store.value(K::removedPeers)));
  layout_.published.topologyConfigured.set(store.boolValue(K::topologyConfigured, false));
  layout_.published.layoutVersion.set(store.intValue(K::layoutVersion, 0));
  layout_.published.layoutOrigin.set(store.text(K::layoutOrigin).value_or(""));
  passphrase_.published.pskEnabled.set(store.boolValue(K::pskEnabled, false));
  passphrase_.published.securityChoiceResolved.set(
      store.boolValue(K::securityChoiceResolved, false));
  loadPassphrase();
  reclaim_.published.recallHotkey.set(RecallHotkey::initialValue(store.text(K::recallHotkey)));
  // A missing name becomes "", and any name edgeFromRaw cannot read falls back to the right edge.
  layout_.published.selectedEdge.set(
      edgeFromRaw(store.text(K::selectedEdge).value_or("")).value_or(SelectedEdge::right));

  // These plain maps have no observers; savePeerHostnames and savePeerFingerprints write them
  // back.
  connections_.peerHostnames = SettingsCodec::decodeTextMap(store.value(K::peerHostnames));
  trust_.peerFingerprints = SettingsCodec::decodeTextMap(store.value(K::peerFingerprints));

  // If below(n) yields values under n, the number lies in 1000..1000000.
  injection_.injectedEventNumber =
      InjectedEventNumber(static_cast<std::int64_t>(random.below(999001)) + 1000);
}

// Every observer rewrites its whole setting on each change.
void ShareManager::armChangeObservers() {
  auto& store = ports_.settings;
  // The observer captures references to the store and the property. Both live as long as this
  // engine: the property is a member, and the store is held through ports_.
  auto persist = [&store](auto& property, const char* key) {
    property.setChangeObserver([&store, &property, key] { store.set(key, property.get()); });
  };
  persist(handoff_.published.dimDisplayEnabled, K::dimDisplayEnabled);
  persist(handoff_.published.dimDisplayLevel, K::dimDisplayLevel);
  persist(clipboard_.published.clipboardSyncEnabled, K::clipboardSyncEnabled);
  persist(geometry_.published.displayAlignmentOffset, K::displayAlignmentOffset);
  persist(geometry_.published.remoteOffsetX, K::remoteOffsetX);
  persist(geometry_.published.remoteOffsetY, K::remoteOffsetY);
  persist(geometry_.published.remoteDisplayW, K::remoteDisplayW);
  persist(geometry_.published.remoteDisplayH, K::remoteDisplayH);
  persist(layout_.published.myCanvasX, K::myCanvasX);
  persist(layout_.published.myCanvasY, K::myCanvasY);
  persist(layout_.published.topologyConfigured, K::topologyConfigured);
  persist(layout_.published.layoutVersion, K::layoutVersion);
  persist(layout_.published.layoutOrigin, K::layoutOrigin);
  armPassphraseObservers();

  // Structured values are re-encoded with the codec that loadSettings decodes them with, so a
  // saved value reads back as the same map.
  discovery_.published.allowedNetworkInterfaces.setChangeObserver([this] {
    ports_.settings.set(
        K::allowedNetworkInterfaces,
        SettingsCodec::encodeTextSet(discovery_.published.allowedNetworkInterfaces.get()));
  });
  layout_.published.edgePeerMap.setChangeObserver([this] {
    ports_.settings.set(K::edgePeerMap,
                        SettingsCodec::encodeEdgePeerMap(layout_.published.edgePeerMap.get()));
  });
  layout_.published.peerOffsets.setChangeObserver([this] {
    ports_.settings.set(K::peerOffsets,
                        SettingsCodec::encodePointMap(layout_.published.peerOffsets.get()));
  });
  geometry_.published.peerDisplaySizes.setChangeObserver([this] {
    ports_.settings.set(K::peerDisplaySizes,
                        SettingsCodec::encodeSizeMap(geometry_.published.peerDisplaySizes.get()));
  });
  geometry_.published.peerScreenLayouts.setChangeObserver([this] {
    ports_.settings.set(K::peerScreenLayouts, SettingsCodec::encodeRectListMap(
                                                  geometry_.published.peerScreenLayouts.get()));
  });
  layout_.published.peerTopology.setChangeObserver([this] {
    ports_.settings.set(K::peerTopology,
                        SettingsCodec::encodeTopology(layout_.published.peerTopology.get()));
  });
  layout_.published.removedPeers.setChangeObserver([this] {
    ports_.settings.set(K::removedPeers,
                        SettingsCodec::encodeTopology(layout_.published.removedPeers.get()));
  });
  handoff_.published.isControllingRemote.setChangeObserver([this] { controllingRemoteChanged(); });
  handoff_.published.isBeingControlledRemotely.setChangeObserver([this] {
    // std::exchange records the new state and returns the old one. Example: going from controlled
    // to not controlled passes previous = true.
    const bool previous = std::exchange(handoff_.wasBeingControlled,
                                        handoff_.published.isBeingControlledRemotely.get());
    controlledRemotelyChanged(previous);
  });
  reclaim_.published.recallHotkey.setChangeObserver([this] {
    // The hotkey is saved first and then handed to the input filter.
    ports_.settings.set(K::recallHotkey, reclaim_.published.recallHotkey.get().settingsString());
    applyRecallHotkey();
  });
  layout_.published.selectedEdge.setChangeObserver([this] {
    // Stored by its raw name, which loadSettings turns back through edgeFromRaw.
    ports_.settings.set(K::selectedEdge,
                        std::string(rawValue(layout_.published.selectedEdge.get())));
  });
}

// Writes the whole map on every call, replacing what was stored.
void ShareManager::savePeerHostnames() {
  ports_.settings.set(K::peerHostnames, SettingsCodec::encodeTextMap(connections_.peerHostnames));
}

void ShareManager::savePeerFingerprints() {
  ports_.settings.set(K::peerFingerprints, SettingsCodec::encodeTextMap(trust_.peerFingerprints));
}

// The published parts are handed over in the order EngineView's fields take them.
EngineView ShareManager::view() const {
  return EngineView{identity_.published,  lifecycle_.published, connections_.published,
                    discovery_.published, trust_.published,     passphrase_.published,
                    layout_.published,    geometry_.published,  capture_.published,
                    handoff_.published,   reclaim_.published,   clipboard_.published};
}

}  // namespace lumivane
