#include "engine/ShareManager.hpp"

#include "core/common/Uuid.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/SettingsKeys.hpp"

namespace lumivane {

namespace K = SettingsKeys;

ShareManager::ShareManager(Ports ports) : ports_(ports) {
  loadSettings();
  armChangeObservers();
  startUpdateChecker([alive = std::weak_ptr<int>(alive_), this] {
    return alive.lock() != nullptr && isSessionActive.get();
  });
  parseCommandLineArguments();
  updateScreenBounds();
  dropContradictoryTombstones();
  observeSystemEvents();
}

ShareManager::~ShareManager() = default;

void ShareManager::computeDeviceId() {
  auto& store = ports_.settings;
  if (auto stored = store.text(K::deviceId)) {
    deviceId = *stored;
    return;
  }
  deviceId = Uuid::format(ports_.random.next(), ports_.random.next());
  store.set(K::deviceId, deviceId);
  for (const char* key : K::identityBoundKeys)
    store.remove(key);
}

void ShareManager::loadSettings() {
  const SettingsStore& store = ports_.settings;
  auto& random = ports_.random;

  computeDeviceId();
  localHostname = ports_.system.hostName();
  SHARE_TAG = static_cast<std::int64_t>(random.below(INT64_MAX)) + 1;
  sharingActiveAtLaunch = store.boolValue(K::sharingActive, false);
  sharingActive = sharingActiveAtLaunch;

  dimDisplayEnabled.set(store.boolValue(K::dimDisplayEnabled, true));
  dimDisplayLevel.set(store.realValue(K::dimDisplayLevel, 0.3));
  clipboardSyncEnabled.set(store.boolValue(K::clipboardSyncEnabled, true));
  allowedNetworkInterfaces.set(
      SettingsCodec::decodeTextSet(store.value(K::allowedNetworkInterfaces)));
  displayAlignmentOffset.set(store.realValue(K::displayAlignmentOffset, 0));
  remoteOffsetX.set(store.realValue(K::remoteOffsetX, 0));
  remoteOffsetY.set(store.realValue(K::remoteOffsetY, 0));
  remoteDisplayW.set(store.intValue(K::remoteDisplayW, 0));
  remoteDisplayH.set(store.intValue(K::remoteDisplayH, 0));
  edgePeerMap.set(SettingsCodec::decodeEdgePeerMap(store.value(K::edgePeerMap)));
  peerOffsets.set(SettingsCodec::decodePointMap(store.value(K::peerOffsets)));
  peerDisplaySizes.set(SettingsCodec::decodeSizeMap(store.value(K::peerDisplaySizes)));
  peerScreenLayouts.set(SettingsCodec::decodeRectListMap(store.value(K::peerScreenLayouts)));
  myCanvasX.set(store.intValue(K::myCanvasX, 0));
  myCanvasY.set(store.intValue(K::myCanvasY, 0));
  peerTopology.set(SettingsCodec::decodeTopology(store.value(K::peerTopology)));
  removedPeers.set(SettingsCodec::decodeTopology(store.value(K::removedPeers)));
  topologyConfigured.set(store.boolValue(K::topologyConfigured, false));
  layoutVersion.set(store.intValue(K::layoutVersion, 0));
  layoutOrigin.set(store.text(K::layoutOrigin).value_or(""));
  pskEnabled.set(store.boolValue(K::pskEnabled, false));
  loadPassphrase();
  recallHotkey.set(RecallHotkey::initialValue(store.text(K::recallHotkey)));
  selectedEdge.set(
      edgeFromRaw(store.text(K::selectedEdge).value_or("")).value_or(SelectedEdge::right));

  peerHostnames = SettingsCodec::decodeTextMap(store.value(K::peerHostnames));
  trust.peerFingerprints = SettingsCodec::decodeTextMap(store.value(K::peerFingerprints));

  session.injectedEventNumber =
      InjectedEventNumber(static_cast<std::int64_t>(random.below(999001)) + 1000);
}

void ShareManager::armChangeObservers() {
  auto& store = ports_.settings;
  auto persist = [&store](auto& property, const char* key) {
    property.setChangeObserver([&store, &property, key] { store.set(key, property.get()); });
  };
  persist(dimDisplayEnabled, K::dimDisplayEnabled);
  persist(dimDisplayLevel, K::dimDisplayLevel);
  persist(clipboardSyncEnabled, K::clipboardSyncEnabled);
  persist(displayAlignmentOffset, K::displayAlignmentOffset);
  persist(remoteOffsetX, K::remoteOffsetX);
  persist(remoteOffsetY, K::remoteOffsetY);
  persist(remoteDisplayW, K::remoteDisplayW);
  persist(remoteDisplayH, K::remoteDisplayH);
  persist(myCanvasX, K::myCanvasX);
  persist(myCanvasY, K::myCanvasY);
  persist(topologyConfigured, K::topologyConfigured);
  persist(layoutVersion, K::layoutVersion);
  persist(layoutOrigin, K::layoutOrigin);
  armPassphraseObservers();

  allowedNetworkInterfaces.setChangeObserver([this] {
    ports_.settings.set(K::allowedNetworkInterfaces,
                        SettingsCodec::encodeTextSet(allowedNetworkInterfaces.get()));
  });
  edgePeerMap.setChangeObserver([this] {
    ports_.settings.set(K::edgePeerMap, SettingsCodec::encodeEdgePeerMap(edgePeerMap.get()));
  });
  peerOffsets.setChangeObserver([this] {
    ports_.settings.set(K::peerOffsets, SettingsCodec::encodePointMap(peerOffsets.get()));
  });
  peerDisplaySizes.setChangeObserver([this] {
    ports_.settings.set(K::peerDisplaySizes, SettingsCodec::encodeSizeMap(peerDisplaySizes.get()));
  });
  peerScreenLayouts.setChangeObserver([this] {
    ports_.settings.set(K::peerScreenLayouts,
                        SettingsCodec::encodeRectListMap(peerScreenLayouts.get()));
  });
  peerTopology.setChangeObserver([this] {
    ports_.settings.set(K::peerTopology, SettingsCodec::encodeTopology(peerTopology.get()));
  });
  removedPeers.setChangeObserver([this] {
    ports_.settings.set(K::removedPeers, SettingsCodec::encodeTopology(removedPeers.get()));
  });
  recallHotkey.setChangeObserver(
      [this] { ports_.settings.set(K::recallHotkey, recallHotkey.get().settingsString()); });
  selectedEdge.setChangeObserver(
      [this] { ports_.settings.set(K::selectedEdge, std::string(rawValue(selectedEdge.get()))); });
}

void ShareManager::savePeerHostnames() {
  ports_.settings.set(K::peerHostnames, SettingsCodec::encodeTextMap(peerHostnames));
}

void ShareManager::savePeerFingerprints() {
  ports_.settings.set(K::peerFingerprints, SettingsCodec::encodeTextMap(trust.peerFingerprints));
}

}  // namespace lumivane
