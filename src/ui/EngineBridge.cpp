/*
 * Turns the engine's published properties into Qt signals and passes the windows' requests on to
 * the engine. The constructor subscribes once to each property it needs and keeps every
 * subscription in subscriptions_ for the bridge's lifetime. Properties the menu shows go through
 * noteMenuChange, which merges a burst of changes into one queued menuStateChanged. The layout
 * inputs also recompute hasUnassignedPeers, which is announced only when its answer flips;
 * settings properties emit their own signals at once. Getters read current values and operations
 * forward. A null login-item model means no login-item support.
 */
#include "ui/EngineBridge.hpp"

#include <QTimer>

#include "engine/StatusSnapshot.hpp"

namespace lumivane::ui {

// The typed Subscription from observe() is held as shared_ptr<void>, so subscriptions of every
// property type share one vector.
template <class T, class Fn>
void EngineBridge::watch(const Published<T>& property, Fn onChange) {
  subscriptions_.push_back(
      std::make_shared<typename Published<T>::Subscription>(property.observe(std::move(onChange))));
}

EngineBridge::EngineBridge(ShareManager& engine, LoginItemModel* loginItems, QObject* parent)
    : QObject(parent), engine_(engine), loginItems_(loginItems) {
  const EngineView v = engine_.view();
  // One handler shared by every property that only affects the menu and the icon.
  auto menu = [this] { noteMenuChange(); };
  watch(v.lifecycle.connectionStatus, menu);
  watch(v.lifecycle.isRunning, menu);
  watch(v.lifecycle.currentLogPath, menu);
  watch(v.connections.activeConnectionCount, menu);
  watch(v.capture.accessibilityGranted, menu);
  watch(v.capture.inputCaptureReason, menu);
  watch(v.capture.inputCaptureWarning, menu);
  watch(v.reclaim.secureInputWarning, menu);
  watch(v.identity.tlsIdentityUnavailable, menu);
  watch(v.identity.version, menu);
  watch(v.trust.peersNeedingRebuild, menu);
  watch(v.handoff.isSessionActive, menu);
  watch(v.passphrase.securityChoiceResolved, menu);
  // The PSK switch appears in both the menu and the settings window, so it feeds both paths.
  watch(v.passphrase.pskEnabled, [this] {
    noteMenuChange();
    emit pskEnabledChanged(pskEnabled());
  });
  watch(v.passphrase.pskPassphrase, [this] {
    noteMenuChange();
    emit pskPassphraseChanged();
  });
  // The inputs of hasUnassignedPeers.
  auto layout = [this] { noteLayoutInputs(); };
  watch(v.connections.connectedPeerIds, layout);
  watch(v.layout.edgePeerMap, layout);
  watch(v.layout.topologyConfigured, layout);
  watch(v.layout.peerTopology, layout);
  // Settings signals are emitted synchronously, inside the change, not merged like the menu's.
  watch(v.reclaim.recallHotkey, [this] { emit recallHotkeyChanged(); });
  watch(v.handoff.dimDisplayEnabled, [this] { emit dimDisplayChanged(); });
  watch(v.handoff.dimDisplayLevel, [this] { emit dimDisplayChanged(); });
  watch(v.clipboard.clipboardSyncEnabled,
        [this] { emit clipboardSyncChanged(clipboardSyncEnabled()); });
  watch(v.discovery.allowedNetworkInterfaces, [this] { emit allowedNetworkInterfacesChanged(); });
  watch(v.lifecycle.isDebugMode, [this] { emit debugModeChanged(isDebugMode()); });
  watch(v.layout.showLayoutEditorRequest,
        [this] { emit showLayoutEditorRequestChanged(showLayoutEditorRequest()); });
  watch(v.trust.pendingConfirmations, [this] { emit pendingConfirmationsChanged(); });
  // The login-item state is watched only when a model was given.
  if (loginItems_) watch(loginItems_->state(), menu);
  // Seeded with the current answer so that a later layout change that leaves it unchanged emits
  // nothing.
  lastUnassigned_ = engine_.hasUnassignedPeers();
}

EngineBridge::~EngineBridge() = default;

void EngineBridge::noteMenuChange() {
  // At most one queued emission is outstanding: three properties changing in one engine operation
  // schedule one timer and give one signal.
  if (menuChangePending_) return;
  menuChangePending_ = true;
  // Queued: the engine is in the middle of an operation, and a menu rebuilt now could delete
  // the very action being triggered.
  QTimer::singleShot(0, this, [this] {
    // Cleared before emitting, so a change made by a slot handling this signal queues a fresh
    // signal instead of being lost.
    menuChangePending_ = false;
    emit menuStateChanged();
  });
}

void EngineBridge::noteLayoutInputs() {
  noteMenuChange();
  // For example, false to true emits true; a later change that keeps it true only marks the menu.
  const bool now = engine_.hasUnassignedPeers();
  if (now == lastUnassigned_) return;
  lastUnassigned_ = now;
  emit hasUnassignedPeersChanged(now);
}

MenuState EngineBridge::menuState() const {
  // Without a login-item model the snapshot is told the feature is unsupported.
  return statusSnapshot(engine_, loginItems_ ? loginItems_->state().get()
                                             : StartupPolicy::LoginItemState::unsupported);
}

bool EngineBridge::pskEnabled() const {
  return engine_.view().passphrase.pskEnabled.get();
}
std::string EngineBridge::pskPassphrase() const {
  return engine_.view().passphrase.pskPassphrase.get();
}
RecallHotkey EngineBridge::recallHotkey() const {
  return engine_.view().reclaim.recallHotkey.get();
}
bool EngineBridge::dimDisplayEnabled() const {
  return engine_.view().handoff.dimDisplayEnabled.get();
}
double EngineBridge::dimDisplayLevel() const {
  return engine_.view().handoff.dimDisplayLevel.get();
}
bool EngineBridge::clipboardSyncEnabled() const {
  return engine_.view().clipboard.clipboardSyncEnabled.get();
}
std::set<std::string> EngineBridge::allowedNetworkInterfaces() const {
  return engine_.view().discovery.allowedNetworkInterfaces.get();
}
bool EngineBridge::isDebugMode() const {
  return engine_.view().lifecycle.isDebugMode.get();
}
bool EngineBridge::hasUnassignedPeers() const {
  return engine_.hasUnassignedPeers();
}
bool EngineBridge::showLayoutEditorRequest() const {
  return engine_.view().layout.showLayoutEditorRequest.get();
}
bool EngineBridge::layoutSheetOpen() const {
  return engine_.view().layout.layoutSheetOpen.get();
}
bool EngineBridge::ownSecureFieldFocused() const {
  return engine_.ownSecureFieldFocused();
}
std::vector<std::pair<std::string, std::string>> EngineBridge::availableInterfaces() const {
  return engine_.availableInterfaces();
}
std::map<std::string, std::string> EngineBridge::localizedInterfaceNames() const {
  return engine_.localizedInterfaceNames();
}
// Each call builds a new view on the engine's current state, with the engine's actions and the
// given dismiss callback.
std::unique_ptr<DisplayLayoutView> EngineBridge::displayLayoutView(std::function<void()> dismiss) {
  return std::make_unique<DisplayLayoutView>(
      engine_, DisplayLayoutView::engineActions(engine_, std::move(dismiss)));
}

std::vector<PeerConfirmation> EngineBridge::pendingConfirmations() const {
  return engine_.view().trust.pendingConfirmations.get();
}
std::string EngineBridge::groupedFingerprint(const std::string& fingerprint) {
  return ShareManager::groupedFingerprint(fingerprint);
}
void EngineBridge::resolvePeerConfirmation(const std::string& peerId, bool approve) {
  engine_.resolvePeerConfirmation(peerId, approve);
}

void EngineBridge::start() {
  engine_.start();
}
void EngineBridge::stopByUser() {
  engine_.stopByUser();
}
void EngineBridge::recall() {
  engine_.recall();
}
void EngineBridge::resetTrustedPeers() {
  engine_.resetTrustedPeers();
}
void EngineBridge::debugLog(const std::string& line) {
  engine_.debugLog(line);
}
// Without a login-item model the toggle and the refresh below do nothing.
void EngineBridge::toggleStartAtLogin() {
  if (loginItems_) loginItems_->toggle();
}
void EngineBridge::refreshLoginItem(bool force) {
  if (loginItems_) loginItems_->refresh(force);
}
void EngineBridge::setPskEnabled(bool on) {
  engine_.setPskEnabled(on);
}
void EngineBridge::setPskPassphrase(const std::string& passphrase) {
  engine_.setPskPassphrase(passphrase);
}
void EngineBridge::setRecallHotkey(const RecallHotkey& hotkey) {
  engine_.setRecallHotkey(hotkey);
}
void EngineBridge::setDimDisplay(bool enabled, double level) {
  engine_.setDimDisplay(enabled, level);
}
void EngineBridge::setClipboardSyncEnabled(bool on) {
  engine_.setClipboardSyncEnabled(on);
}
void EngineBridge::setAllowedNetworkInterfaces(std::set<std::string> names) {
  engine_.setAllowedNetworkInterfaces(std::move(names));
}
void EngineBridge::setDebugMode(bool on) {
  engine_.setDebugMode(on);
}
void EngineBridge::setShowLayoutEditorRequest(bool requested) {
  engine_.setShowLayoutEditorRequest(requested);
}
void EngineBridge::setLayoutSheetOpen(bool open) {
  engine_.setLayoutSheetOpen(open);
}
void EngineBridge::setOwnSecureFieldFocused(bool focused) {
  engine_.setOwnSecureFieldFocused(focused);
}

}  // namespace lumivane::ui
