#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Geometry.hpp"
#include "core/connection/ConnectionLiveness.hpp"
#include "core/discovery/DialCandidateRanking.hpp"
#include "core/input/InjectedEventNumber.hpp"
#include "core/input/InputDegradedNotice.hpp"
#include "core/input/RecallHotkey.hpp"
#include "core/input/ReclaimPolicy.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"
#include "core/shell/LaunchContext.hpp"
#include "core/shell/LaunchGate.hpp"
#include "core/trust/Identity.hpp"
#include "core/trust/PeerConfirmation.hpp"
#include "core/trust/PskAuth.hpp"
#include "core/wire/ReceiveBuffer.hpp"
#include "core/wire/Wire.hpp"
#include "engine/BuildInfo.hpp"
#include "engine/HeldLayoutMessages.hpp"
#include "engine/Published.hpp"
#include "ports/Desktop.hpp"
#include "ports/Discovery.hpp"
#include "ports/Displays.hpp"
#include "ports/EventLoop.hpp"
#include "ports/Keystore.hpp"
#include "ports/LogSink.hpp"
#include "ports/Network.hpp"
#include "ports/PasswordStore.hpp"
#include "ports/Random.hpp"
#include "ports/SettingsStore.hpp"
#include "ports/SystemEvents.hpp"
#include "ports/SystemInfo.hpp"

namespace lumivane {

// The one engine object of a running copy. It owns every piece of state and runs on the
// event loop's thread; the outside world is reached only through the ports it is given.
class ShareManager {
 public:
  struct Ports {
    EventLoop& loop;
    SettingsStore& settings;
    SystemInfo& system;
    // Standard output, and where debug mode's log file is opened.
    LogSink& console;
    LogFiles& logFiles;
    Random& random;
    Keystore& keystore;
    // The application's process-wide launch gate and launch context, and the session's
    // notifications.
    LaunchGate& launchGate;
    LaunchContext& launchContext;
    SystemEvents& systemEvents;
    // Peers: the TLS transport, DNS-SD, and where the passphrase is kept.
    Network& network;
    Discovery& discovery;
    PasswordStore& passwords;
    // The local displays and the pointer over them.
    Displays& displays;
    // What the engine shows: the trust window.
    Desktop& desktop;
  };

  static constexpr const char* SERVICE_TYPE = "_lumivane-v1._tcp";
  static constexpr char DELIMITER = '\0';

  explicit ShareManager(Ports ports);
  ~ShareManager();
  ShareManager(const ShareManager&) = delete;
  ShareManager& operator=(const ShareManager&) = delete;

  // --- Identity and fixed values; set once during construction.
  std::string deviceId;
  std::string localHostname;
  std::int64_t SHARE_TAG = 1;
  bool sharingActiveAtLaunch = false;
  Published<std::string> version{BuildInfo::version()};

  // --- Lifecycle and status.
  Published<bool> isRunning{false};
  Published<std::string> connectionStatus{"Disconnected"};
  Published<bool> tlsIdentityUnavailable{false};
  Published<std::int64_t> activeConnectionCount{0};
  Published<std::vector<std::string>> connectedPeerIds;
  Published<bool> isPeerReady{false};
  Published<std::vector<std::string>> peers;
  Published<std::optional<std::string>> currentLogPath;
  Published<bool> isDebugMode{false};
  Published<bool> accessibilityGranted{true};
  Published<std::optional<std::string>> secureInputWarning;
  Published<std::map<std::string, std::string>> peersNeedingRebuild;
  Published<std::vector<PeerConfirmation>> pendingConfirmations;
  Published<bool> isSessionActive{false};
  Published<bool> isControllingRemote{false};
  Published<bool> layoutSheetOpen{false};
  Published<bool> showLayoutEditorRequest{false};
  bool sharingActive = false;
  std::unique_ptr<LogFile> debugLogger;

  // --- Settings, published and persisted under their keys on every assignment.
  Published<bool> dimDisplayEnabled{true};
  Published<double> dimDisplayLevel{0.3};
  Published<bool> clipboardSyncEnabled{true};
  Published<std::set<std::string>> allowedNetworkInterfaces;
  Published<double> displayAlignmentOffset{0};
  Published<double> remoteOffsetX{0};
  Published<double> remoteOffsetY{0};
  Published<std::int64_t> remoteDisplayW{0};
  Published<std::int64_t> remoteDisplayH{0};
  Published<std::map<SelectedEdge, std::string>> edgePeerMap;
  Published<std::map<std::string, Point>> peerOffsets;
  Published<std::map<std::string, Size>> peerDisplaySizes;
  Published<std::map<std::string, std::vector<Rect>>> peerScreenLayouts;
  Published<std::int64_t> myCanvasX{0};
  Published<std::int64_t> myCanvasY{0};
  Published<TopologyMap> peerTopology;
  Published<TopologyMap> removedPeers;
  Published<bool> topologyConfigured{false};
  Published<std::int64_t> layoutVersion{0};
  Published<std::string> layoutOrigin;
  Published<bool> pskEnabled{false};
  Published<std::string> pskPassphrase;
  Published<RecallHotkey> recallHotkey;
  Published<SelectedEdge> selectedEdge{SelectedEdge::right};

  // --- Peer metadata.
  std::map<std::string, std::string> peerHostnames;
  std::map<std::string, std::string> peerPlatforms;

  // --- Connection tables; keyed by connection key (provisional until the peer greets).
  struct DialRace;
  struct ConnectionTables {
    std::shared_ptr<Listener> listener;
    std::shared_ptr<Advertisement> advertisement;
    // Connections the listener handed over, held from acceptance until they end; which side
    // dialled decides between duplicates.
    std::set<std::shared_ptr<Connection>> accepted;
    std::shared_ptr<Browser> browser;
    std::map<std::string, std::shared_ptr<Connection>> connections;
    // The unterminated tail of each connection and its decoding state; moves with the key.
    std::map<std::string, ReceiveBuffer> buffers;
    std::map<std::string, ConnectionLiveness::Health> connHealth;
    Timer livenessTimer;
    std::set<std::string> pendingConnections;
    std::map<std::string, Endpoint> knownEndpoints;
    std::map<std::string, std::shared_ptr<DialRace>> activeDials;
    std::set<std::string> advertisedPeerIds;
    std::map<std::string, std::int64_t> reconnectAttempts;
    std::map<std::string, Timer> reconnectWorkItems;
    std::map<std::string, double> reconnectDeadlines;
  } net;

  // --- Trust and authentication.
  struct TrustState {
    // Presented in every TLS handshake; absent means no listening, advertising or dialling.
    std::optional<Identity> localIdentity;
    std::optional<std::string> localLeafFingerprint;
    std::map<std::string, std::string> capturedFingerprints;
    std::map<std::string, std::string> peerFingerprints;
    std::set<std::string> peersAwaitingConfirmation;
    bool confirmationWindowShown = false;
    std::map<std::string, PskAuth::Challenge> pendingChallenges;
    std::set<std::string> authenticatedPeers;
    Timer pskReconnectDebounce;
    // Connections whose AUTH_CHALLENGE this side has answered: one each, whatever the key.
    // The value says whether a further challenge on it has been logged already.
    std::map<std::weak_ptr<Connection>, bool, std::owner_less<>> answeredChallenges;
  } trust;

  // --- Remote-control session.
  static constexpr double controlSwitchCooldown = 1.0;
  static constexpr double mouseThrottlingInterval = 0.002;
  static constexpr double scrollThrottlingInterval = 0.02;
  static constexpr double receiverWatchdogTimeout = 8.0;
  Published<bool> isBeingControlledRemotely{false};
  struct SessionState {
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
    std::uint64_t inboundModifierFlags = 0;
    Point virtualMousePosition;
    bool remoteLeftButtonDown = false;
    bool remoteRightButtonDown = false;
    InjectedEventNumber injectedEventNumber{1};
    double lastInjectDropLogTime = 0;
    double lastSyntheticClickTime = 0;
    std::int64_t syntheticClickState = 1;
    Point lastRemoteWarpPos{-9999, -9999};
    double lastControlSwitchTime = 0;
    ReclaimPolicy reclaimPolicy{0.75, 0.5, 40};
    double lastEdgeMissLogTime = 0;
    double lastEdgeBlockedLogTime = 0;
    bool inputFilterInstalled = false;
    Timer axRetryTimer;
    bool axPromptedThisLaunch = false;
    Timer secureInputTimer;
    std::optional<InputDegradedNotice> inputDegradedNotice;
    bool secureInputBlockedLastTick = false;
    bool ownSecureFieldFocused = false;
    double lastMouseSendTime = 0;
    double lastScrollSendTime = 0;
    std::int64_t scrollAccumX = 0;
    std::int64_t scrollAccumY = 0;
    Timer keepaliveTimer;
    Timer receiverWatchdogTimer;
    double lastPongTime = kDistantPast;
    double lastPingReceivedTime = kDistantPast;
  } session;

  // --- Display geometry.
  static constexpr std::int64_t adjThreshold = 200;
  struct GeometryState {
    double cachedMinX = 0, cachedMaxX = 0, cachedMinY = 0, cachedMaxY = 0;
    std::vector<Rect> cachedScreenRects;
    Timer displayChangeDebounce;
    std::string lastAdvertisedGeometry;
  } geometry;

  // --- Shared layout: edge routing on the canvas, display geometry, snapshot synchronisation.
  // Whether the canvas, rather than the edge map, routes edge crossings.
  bool topologyActive() const;
  // The connected peer beyond `edge` of this machine at `at`, a local global position.
  std::optional<std::string> resolveAdjacentPeer(SelectedEdge edge, Point at) const;
  // Drops the edge assignments that the canvas contradicts; `reason` goes into the log.
  void reconcileEdgePeerMap(const std::string& reason);
  // Whether some connected peer has no place in either routing model.
  bool hasUnassignedPeers() const;
  // Re-measures the local displays (construction, start and every configuration change).
  void updateScreenBounds();
  std::string displayScreensMessage() const;
  // Sends the geometry to every peer after a configuration change, once per distinct geometry.
  void readvertiseDisplayGeometryIfChanged();
  // The layout editor's save, in this order: applyTopology, removePeers when it removed
  // machines, broadcastTopology.
  void applyTopology(const std::map<std::string, Point>& positions);
  void removePeers(const std::set<std::string>& ids);
  void broadcastTopology();
  bool layoutIsNewer(std::int64_t version, const std::string& origin) const;
  std::optional<std::string> layoutSnapshotJSON() const;
  void broadcastLayoutSnapshot();
  void sendLayoutSnapshot(const std::string& key);
  // Adopts a snapshot's machines object (members that do not decode are skipped).
  void applyLayoutSnapshot(const nlohmann::json& machines);
  // Broadcasts this machine's position announcement.
  void sendTopologySync();
  void inferOwnPositionFromPeer(const std::string& peerId);
  // Moves or drops the entries of stale ids of the same host as `newId`.
  void migrateGhostPeerEntries(const std::string& newId, const std::string& hostname);
  // Construction-time clean-up: placed entries win over tombstones of the same peer.
  void dropContradictoryTombstones();
  // Layout messages held back from a peer awaiting the user's trust: applied in arrival order
  // once it is trusted, dropped when it is rejected or goes away.
  void releaseHeldLayoutMessages(const std::string& peerId);
  void dropHeldLayoutMessages(const std::string& peerId);
  struct LayoutState {
    std::map<std::string, HeldLayoutMessages> held;
  } layout;

  // --- Clipboard.
  struct ClipboardState {
    Timer clipboardTimer;
    std::int64_t lastChangeCount = 0;
    std::optional<std::string> lastReceivedContent;
  } clipboard;

  // --- What the engine shows on screen, through the desktop.
  struct OnScreenState {
    bool senderHUDShown = false;
    std::string senderHUDLabel;
    bool inputDegradedShown = false;
    std::string inputDegradedLabel;
    std::size_t dimOverlayCount = 0;
  } onScreen;

  // A time stamp before any real one.
  static constexpr double kDistantPast = -62135769600.0;

  // Plain persisted fields are written by whoever changes them.
  void savePeerHostnames();
  void savePeerFingerprints();

  // --- Diagnostic log.
  void debugLog(const std::string& message);
  // Opens the dated log file in the working directory (sharing start in debug mode).
  void openLogFile();
  void closeLogFile();
  // A REMOTE_LOG payload received under connection key `key`.
  void handleRemoteLog(const std::string& key, const std::string& payload);

  // --- TLS identity.
  // Loads the stored identity, or makes one when nothing is stored, and sets localIdentity,
  // localLeafFingerprint and tlsIdentityUnavailable (sharing start).
  void setupTlsIdentity();
  // A fingerprint as the trust window shows it: pairs of characters joined by spaces.
  static std::string groupedFingerprint(const std::string& fingerprint);

  // --- Connection table.
  // Listens on a port of the system's choice and advertises it under deviceId.
  void startAdvertising();
  void cancelListener();
  void handleIncomingConnection(const std::shared_ptr<Connection>& connection);
  // Registers a connection that is ready under `key`, greets the peer (or challenges it) and
  // starts reading.
  void setupConnection(const std::shared_ptr<Connection>& connection, const std::string& key,
                       bool isIncoming);
  void cleanupConnectionOwning(const std::shared_ptr<Connection>& connection);
  // PEER_HELLO, DISPLAY_INFO, DISPLAY_SCREENS, TOPOLOGY_SYNC and LAYOUT_SNAPSHOT on `key`.
  void sendGreeting(const std::string& key);
  // Sends `message` to every connection in the table.
  void broadcast(const std::string& message);
  // Sends `message` to the connection under `key`, if there is one.
  void sendDirect(const std::string& key, const std::string& message);

  // --- Wire protocol.
  // The bytes of one read on `connection`, found under `key` just before the call: decodes
  // them, cuts them into messages and dispatches each in order, following the connection if a
  // message renames it and stopping if one tears it down; keeps the tail for the next read.
  // Takes its own key and reference: a handler may remove the table's.
  void processChunk(std::string_view chunk, std::string key,
                    std::shared_ptr<Connection> connection);
  // One complete message received under connection key `key`.
  void processMessage(const std::string& message, const std::string& key);
  // The key under which `connection` (the object itself, not an equal one) is in the table.
  std::optional<std::string> keyOfConnection(const std::shared_ptr<Connection>& connection) const;
  // Closes a connection; the table is left to cleanupConnection.
  void cancelConnection(const std::shared_ptr<Connection>& connection);

  // Test seams: every frame handed to the transport, with the key of its connection; every
  // connection cancelled; and every message the dispatcher takes, with the handler it went to
  // (none when it was dropped).
  std::function<void(const std::string& key, const std::string& frame)> onSendForTest;
  std::function<void(const std::shared_ptr<Connection>&)> onCancelForTest;
  std::function<void(const std::string& key, const std::string& message,
                     std::optional<Wire::Kind> handler)>
      onMessageForTest;

  // ==== Handlers the dispatcher calls, by the subsystem that owns them. Those of subsystems
  // not built yet do nothing (MessageHooks.cpp); each subsystem moves its own out when it
  // comes. The message has passed the checks of its parser; handlers that take the raw text
  // check the sender before they read any field.
  // Connection table.
  void cleanupConnection(const std::string& key);
  void handlePeerHello(const std::string& key, const Wire::PeerHello& hello);
  void handlePeerReady(const std::string& key);
  // Pinning and passphrase.
  void markPeerNeedsRebuild(const std::string& key);
  void handleAuthChallenge(const std::string& key, const Wire::AuthChallenge& challenge);
  void handleAuthResponse(const std::string& key, const Wire::AuthResponse& response);
  // Display geometry and layout.
  void handleDisplayInfo(const std::string& key, const Wire::DisplayInfo& info);
  void handleDisplayScreens(const std::string& key, const Wire::DisplayScreens& screens,
                            std::string_view listAsReceived);
  void handleLayoutSnapshot(const std::string& key, const Wire::LayoutSnapshot& snapshot);
  void handleTopologySync(const std::string& key, const Wire::TopologySync& sync);
  void handleCanvasPosition(const std::string& key, const Wire::CanvasPosition& position);
  void handlePeerLayout(const std::string& key, const Wire::PeerLayout& layout);
  // Control handoff.
  void handleTakeControl(const std::string& key, const Wire::TakeControl& request);
  void handleTakeControlAck(const std::string& key);
  void handleReleaseControl(const std::string& key, const Wire::ReleaseControl& release);
  void handleForward(const std::string& key, const Wire::Forward& forward);
  void handleCursorCenter(const std::string& key);
  void handlePanicReset(const std::string& key);
  void handlePing(const std::string& key);
  void handlePong(const std::string& key);
  // Forwarded input: whole message texts.
  void handleRemoteMouseDelta(const std::string& key, const std::string& message);
  void handleRemoteMouseEvent(const std::string& key, const std::string& message);
  void handleRemoteKeyEvent(const std::string& key, const std::string& message);
  void handleRemoteFlagsEvent(const std::string& key, const std::string& message);
  void handleRemoteScrollEvent(const std::string& key, const std::string& message);
  // Degraded input.
  void handleInputDegraded(const std::string& key, const InputDegradedNotice& notice);
  void handleInputRestored(const std::string& key);
  // Clipboard.
  void handleClipboardText(const std::string& key, const Wire::ClipboardText& clipboard);
  // ==== End of handlers.

  // --- Pinning and peer confirmation.
  // Checks the connection under `peerId` against the pins; false means it has been dropped.
  bool enforcePinning(const std::string& peerId);
  bool isPeerConfirmed(const std::string& peerId) const;
  void requestPeerConfirmation(const std::string& peerId, const std::string& fingerprint);
  // The user's decision on the pending request of `peerId`.
  void resolvePeerConfirmation(const std::string& peerId, bool approve);
  // Withdraws a pending request (the peer's connection went away).
  void clearPendingConfirmation(const std::string& key);
  void showConfirmationWindowIfNeeded();
  // Forgets every pin; reconnects every peer when sharing runs.
  void resetTrustedPeers();

  // --- Passphrase.
  bool isUnprotected() const;
  // One reconnect a second after the last of several passphrase setting changes.
  void schedulePskReconnect();

  // --- Finding and keeping peers: browsing, dialing, liveness and reconnection.
  struct InterfaceInfo {
    std::string name;
    std::string address;
  };
  void startBrowsing();
  void stopBrowsing();
  // One complete browse result set, as the browser delivers it on every change.
  void handleBrowseResults(const std::vector<Discovery::Result>& results);
  void connect(const Endpoint& endpoint, const std::string& peerId, bool isReconnect);
  void dialCandidates(const std::vector<Endpoint>& candidates, const std::string& peerId,
                      double timeout);
  void startDialAttempt(const Endpoint& endpoint, const std::string& peerId, std::size_t index,
                        const std::shared_ptr<DialRace>& race);
  void noteAttemptFinished(const std::string& peerId, const std::shared_ptr<DialRace>& race);
  std::vector<Endpoint> dialEndpoints(const std::optional<Discovery::Resolution>& resolution,
                                      const std::vector<DialCandidateRanking::LocalAddress>& local);
  std::vector<DialCandidateRanking::LocalAddress> localDialAddresses() const;
  std::vector<InterfaceInfo> activeInterfaces() const;
  std::vector<std::pair<std::string, std::string>> networkInterfaces() const;
  // The local interface a connection runs over, when it can be told.
  std::optional<std::string> localInterfaceName(const std::shared_ptr<Connection>& connection);
  void startLivenessSweep();
  void sweepConnectionLiveness();
  void noteSendFailure(const std::shared_ptr<Connection>& connection);
  void scheduleReconnect(const std::string& peerId);
  void clearReconnect(const std::string& peerId);
  void cancelAllReconnects();

  // Ends any remote-control session of this machine and brings its cursor home.
  void recall();

  // --- Lifecycle: switching sharing on and off.
  void start();
  void stop();
  // Restarts sharing after the passphrase settings or the trusted peers changed; callers call
  // it only while running.
  void reconnect();
  // Reactions to the session's notifications.
  void screenParametersDidChange();
  void applicationDidBecomeActive();
  void systemWillSleep();

  // Wraps fn so that it does nothing once this engine is gone; every scheduled task uses it.
  template <class Fn>
  auto weakly(Fn fn) {
    return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)]() mutable {
      if (alive.lock()) fn();
    };
  }

  const Ports& ports() const { return ports_; }

 private:
  void loadSettings();
  // The passphrase in force, from the password store (moving a legacy copy out of settings).
  void loadPassphrase();
  // The pskEnabled and pskPassphrase reactions: persist, then reconnect on a real change.
  void armPassphraseObservers();
  void computeDeviceId();
  void armChangeObservers();
  void parseCommandLineArguments();
  void scheduleLaunchAutoStart(bool cliStart);
  void observeSystemEvents();
  // Keeps a layout message of a peer the user has not trusted yet; true when it was held.
  bool holdUntilTrusted(const std::string& key, HeldLayoutMessages::Message message);

  // Connection table internals.
  void handleListenerState(const std::shared_ptr<Listener>& listener, const Listener::State& state);
  void handleIncomingState(const std::shared_ptr<Connection>& connection,
                           const ConnectionState& state);
  std::string provisionalKey(const Endpoint& remote) const;
  // One outstanding read on `connection`; `startKey` is its key when the loop began.
  void receiveNext(const std::shared_ptr<Connection>& connection, const std::string& startKey);
  void handleReceived(const std::shared_ptr<Connection>& connection, const std::string& startKey,
                      const Bytes& data, bool isComplete, const std::optional<NetworkError>& error);
  void sendFrame(const std::shared_ptr<Connection>& connection, const std::string& key,
                 const std::string& frame);
  void publishConnectionTable();
  bool wasAccepted(const std::shared_ptr<Connection>& connection) const;
  // A connection claiming to be `peerId` while another of that peer is open; false when it
  // presents a certificate other than the peer's pin, and must not replace it.
  bool mayReplacePinnedPeer(const std::shared_ptr<Connection>& newcomer, const std::string& peerId,
                            const std::optional<std::string>& fingerprint);
  // Moves the connection under `key` and its companions to `id`; false when it was dropped
  // instead.
  bool renameConnection(const std::string& key, const std::string& id);

  // ==== Stand-ins for operations of subsystems that are not built yet ====================
  // They do nothing (or only what their owner's state allows so far); each subsystem brings
  // the real operation under the same name and this block shrinks with it (Hooks.cpp).
  void startUpdateChecker(std::function<bool()> isBusy);
  void presentFirstRunSecurityPromptIfNeeded();
  void setupInputTap(bool promptIfDenied);
  void setupClipboardMonitor();
  void setupSecureInputMonitor();
  void showCursorOnAllDisplays();
  void stopInputTap();
  // ==== End of stand-ins ===================================================================

  Ports ports_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumivane
