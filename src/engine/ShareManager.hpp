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

#include "core/discovery/DialCandidateRanking.hpp"
#include "core/input/TapPrecedence.hpp"
#include "core/layout/DisplayGeometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/shell/LaunchContext.hpp"
#include "core/shell/LaunchGate.hpp"
#include "core/wire/Wire.hpp"
#include "engine/CaptureState.hpp"
#include "engine/ClipboardState.hpp"
#include "engine/ConnectionsState.hpp"
#include "engine/DiscoveryState.hpp"
#include "engine/EngineView.hpp"
#include "engine/GeometryState.hpp"
#include "engine/HandoffState.hpp"
#include "engine/HeldLayoutMessages.hpp"
#include "engine/IdentityState.hpp"
#include "engine/InjectionState.hpp"
#include "engine/LayoutState.hpp"
#include "engine/LifecycleState.hpp"
#include "engine/LivenessState.hpp"
#include "engine/PassphraseState.hpp"
#include "engine/ReclaimState.hpp"
#include "engine/TrustState.hpp"
#include "ports/Clipboard.hpp"
#include "ports/Discovery.hpp"
#include "ports/Displays.hpp"
#include "ports/EventLoop.hpp"
#include "ports/Focus.hpp"
#include "ports/HeadsUp.hpp"
#include "ports/InputCapture.hpp"
#include "ports/InputInjection.hpp"
#include "ports/Keystore.hpp"
#include "ports/LogSink.hpp"
#include "ports/Network.hpp"
#include "ports/Overlays.hpp"
#include "ports/PasswordStore.hpp"
#include "ports/Random.hpp"
#include "ports/SettingsStore.hpp"
#include "ports/SystemEvents.hpp"
#include "ports/SystemInfo.hpp"
#include "ports/TrustPrompts.hpp"
#include "ports/Worker.hpp"

namespace lumivane {

class ShareManagerTestPeer;

// The one engine object of a running copy, run on the event loop's thread; the outside world
// is reached only through the ports it is given. Its state is private and split by the
// subsystem that owns it (engine/<Subsystem>State.hpp); the user interface reads it through
// view() and changes it through the operations below.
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
    // The system clipboard's text.
    Clipboard& clipboard;
    // What the engine shows (the trust window, the heads-up windows, the dimming), and which
    // of our windows holds the keyboard.
    TrustPrompts& trustPrompts;
    HeadsUp& headsUp;
    Overlays& overlays;
    Focus& focus;
    // The local keyboard and mouse: the filter they pass through, and posting as our own.
    InputCapture& inputCapture;
    InputInjection& inputInjection;
    // Where work that would stall the loop runs: key derivations on `worker`, keyring calls
    // on `keyringWorker`, which runs one at a time, in order.
    Worker& worker;
    Worker& keyringWorker;
  };

  static constexpr const char* SERVICE_TYPE = "_lumivane-v1._tcp";
  static constexpr char DELIMITER = '\0';
  static constexpr double controlSwitchCooldown = 1.0;
  static constexpr double mouseThrottlingInterval = 0.002;
  static constexpr double scrollThrottlingInterval = 0.02;
  static constexpr double receiverWatchdogTimeout = 8.0;
  static constexpr std::int64_t adjThreshold = 200;
  static constexpr double kDistantPast = HandoffState::kDistantPast;

  explicit ShareManager(Ports ports);
  ~ShareManager();
  ShareManager(const ShareManager&) = delete;
  ShareManager& operator=(const ShareManager&) = delete;

  // Every published property, read-only, by subsystem.
  EngineView view() const;
  const Ports& ports() const { return ports_; }

  // Wraps fn so that it does nothing once this engine is gone; every scheduled task uses it.
  template <class Fn>
  auto weakly(Fn fn) {
    return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)]() mutable {
      if (alive.lock()) fn();
    };
  }

  // --- Identity (Identity.cpp).
  const std::string& deviceId() const { return identity_.deviceId; }
  const std::string& localHostname() const { return identity_.localHostname; }
  // The leaf fingerprint of this copy's TLS identity, once sharing has started with one.
  const std::optional<std::string>& localFingerprint() const {
    return identity_.localLeafFingerprint;
  }
  // A fingerprint as the trust window shows it: pairs of characters joined by spaces.
  static std::string groupedFingerprint(const std::string& fingerprint);

  // --- Lifecycle: switching sharing on and off (Lifecycle.cpp).
  void start();
  void stop();
  // Restarts sharing after the passphrase settings or the trusted peers changed; callers call
  // it only while running.
  void reconnect();
  // Reactions to the session's notifications.
  void screenParametersDidChange();
  void applicationDidBecomeActive();
  void systemWillSleep();
  void setDebugMode(bool on);
  // The user's own stop from the menu or `lumivane ctl`: the only stop that records sharing as
  // off, so that the next login launch does not resume it.
  void stopByUser();

  // --- Diagnostic log (DiagnosticLog.cpp).
  void debugLog(const std::string& message);

  // --- Connection table (Connections.cpp, Greeting.cpp).
  // The keys of the connection table, in order.
  std::vector<std::string> connectionKeys() const { return connections_.keys(); }
  // The host names peers greeted with, by peer id.
  const std::map<std::string, std::string>& peerHostnames() const {
    return connections_.peerHostnames;
  }
  // The name a peer is shown by in log lines: its saved host name, else the one it greeted
  // with on its connection (a claim until it is trusted), else nothing.
  std::optional<std::string> peerHostname(const std::string& key) const;
  // Sends `message` to every connection in the table that may hear what this copy shares.
  void broadcast(const std::string& message);
  // Whether the connection under `key` may hear what this copy shares with its peers (layout,
  // log lines, clipboard): it proved the passphrase when one is asked for, and the user trusted
  // the certificate it presented. Until then only the greeting and the passphrase exchange go
  // to it, by direct send.
  bool isTrustedRecipient(const std::string& key) const;
  // Sends `message` to the connection under `key`, if there is one.
  void sendDirect(const std::string& key, const std::string& message);

  // --- Discovery and dialling (Browsing.cpp, Dialing.cpp).
  void setAllowedNetworkInterfaces(std::set<std::string> names);
  // The machine's interfaces as the settings window lists them: one (name, address) pair per
  // interface, its IPv4 address when it has one, in the system's order.
  std::vector<std::pair<std::string, std::string>> availableInterfaces() const;
  // The names people know the interfaces by ("Ethernet", "Wi-Fi", ...), by interface name.
  std::map<std::string, std::string> localizedInterfaceNames() const;

  // --- Pinning and peer confirmation (Pinning.cpp).
  bool isPeerConfirmed(const std::string& peerId) const;
  bool isAwaitingConfirmation(const std::string& peerId) const {
    return trust_.peersAwaitingConfirmation.contains(peerId);
  }
  std::size_t pinnedPeerCount() const { return trust_.peerFingerprints.size(); }
  // The user's decision on the pending request of `peerId`.
  void resolvePeerConfirmation(const std::string& peerId, bool approve);
  // Forgets every pin; reconnects every peer when sharing runs.
  void resetTrustedPeers();

  // --- Passphrase (Passphrase.cpp).
  bool isUnprotected() const;
  void setPskEnabled(bool on);
  void setPskPassphrase(std::string passphrase);

  // --- Shared layout (Layout.cpp, LayoutSync.cpp): edge routing on the canvas.
  // Whether the canvas, rather than the edge map, routes edge crossings.
  bool topologyActive() const;
  // The connected peer beyond `edge` of this machine at `at`, a local global position.
  std::optional<std::string> resolveAdjacentPeer(SelectedEdge edge, Point at) const;
  // Whether some connected peer has no place in either routing model.
  bool hasUnassignedPeers() const;
  // The layout editor's save, in this order: applyTopology, removePeers when it removed
  // machines, broadcastTopology.
  void applyTopology(const std::map<std::string, Point>& positions);
  void removePeers(const std::set<std::string>& ids);
  void broadcastTopology();
  void setSelectedEdge(SelectedEdge edge);
  void setEdgePeerMap(std::map<SelectedEdge, std::string> map);
  // The menu's request that the settings window open the layout editor, and whether the
  // editor's sheet is open (layout messages wait while it is).
  void setShowLayoutEditorRequest(bool requested);
  void setLayoutSheetOpen(bool open);

  // --- Display geometry (DisplayGeometry.cpp).
  // The local displays as last measured.
  const GeometryState& localGeometry() const { return geometry_; }
  void setDisplayAlignmentOffset(double offset);

  // --- Handoff (Handoff.cpp).
  // Ends any remote-control session of this machine and brings its cursor home.
  void recall();
  // Ends every session of the mesh (the recall hotkey): PANIC_RESET to every peer, recall,
  // and the cursor to the centre.
  void panicReset();
  void centerCursor();
  void setDimDisplay(bool enabled, double level);

  // --- Reclaim and secure input (Reclaim.cpp).
  void setRecallHotkey(RecallHotkey hotkey);
  // Whether one of our own secret fields has the keyboard, so that a secure-input hold may be
  // ours.
  void setOwnSecureFieldFocused(bool focused);
  bool ownSecureFieldFocused() const { return reclaim_.ownSecureFieldFocused; }

  // --- Clipboard.
  void setClipboardSyncEnabled(bool on);

  // Test seams: every frame handed to the transport, with the key of its connection; every
  // connection cancelled; and every message the dispatcher takes, with the handler it went to
  // (none when it was dropped).
  std::function<void(const std::string& key, const std::string& frame)> onSendForTest;
  std::function<void(const std::shared_ptr<Connection>&)> onCancelForTest;
  std::function<void(const std::string& key, const std::string& message,
                     std::optional<Wire::Kind> handler)>
      onMessageForTest;

 private:
  friend class ShareManagerTestPeer;
  class Dispatch;

  // --- Construction (ShareManager.cpp).
  void loadSettings();
  void computeDeviceId();
  void armChangeObservers();
  void parseCommandLineArguments();
  void scheduleLaunchAutoStart(bool cliStart);
  void observeSystemEvents();
  // Plain persisted fields are written by whoever changes them.
  void savePeerHostnames();
  void savePeerFingerprints();

  // --- Lifecycle.
  // The part of start() after the first-run security choice: the log file, the banner, the
  // identity and every service of sharing.
  void startServices();

  // --- Diagnostic log.
  // Opens the dated log file in the working directory (sharing start in debug mode).
  void openLogFile();
  void closeLogFile();
  // The one way a log line reaches standard output and the log file: made printable first.
  void writeLogLine(const std::string& line);
  // A REMOTE_LOG payload received under connection key `key`.
  void handleRemoteLog(const std::string& key, const std::string& payload);

  // --- TLS identity.
  // Loads the stored identity, or makes one when nothing is stored, and sets localIdentity,
  // localLeafFingerprint and tlsIdentityUnavailable (sharing start).
  void setupTlsIdentity();

  // --- Connection table.
  // Listens on a port of the system's choice and advertises it under deviceId.
  void startAdvertising();
  void cancelListener();
  void handleListenerState(const std::shared_ptr<Listener>& listener, const Listener::State& state);
  void handleIncomingConnection(const std::shared_ptr<Connection>& connection);
  void handleIncomingState(const std::shared_ptr<Connection>& connection,
                           const ConnectionState& state);
  std::string provisionalKey(const Endpoint& remote) const;
  bool wasAccepted(const std::shared_ptr<Connection>& connection) const;
  // Registers a connection that is ready under `key`, greets the peer (or challenges it) and
  // starts reading.
  void setupConnection(const std::shared_ptr<Connection>& connection, const std::string& key,
                       bool isIncoming);
  // PEER_HELLO, DISPLAY_INFO, DISPLAY_SCREENS, TOPOLOGY_SYNC and LAYOUT_SNAPSHOT on `key`.
  void sendGreeting(const std::string& key);
  // A connection claiming to be `peerId` while another of that peer is open; false when it
  // presents a certificate other than the peer's pin, and must not replace it.
  bool mayReplacePinnedPeer(const std::shared_ptr<Connection>& newcomer, const std::string& peerId,
                            const std::optional<std::string>& fingerprint);
  // Moves the connection under `key`, with its record, to `id`; false when it was dropped
  // instead.
  bool renameConnection(const std::string& key, const std::string& id);
  // Saves the host name a trusted peer greeted with (writing only a change) and moves the
  // entries of its stale ids to it.
  void adoptPeerHostname(const std::string& id, const std::string& hostname);
  void cleanupConnection(const std::string& key);
  void cleanupConnectionOwning(const std::shared_ptr<Connection>& connection);
  // The key under which `connection` (the object itself, not an equal one) is in the table.
  std::optional<std::string> keyOfConnection(const std::shared_ptr<Connection>& connection) const;
  // Closes a connection; the table is left to cleanupConnection.
  void cancelConnection(const std::shared_ptr<Connection>& connection);
  // Lets go of a connection whose stream has ended: closes our side and forgets it.
  void releaseConnection(const std::shared_ptr<Connection>& connection);
  void publishConnectionTable();
  // Whether the connection under `key` has identified itself and, with the passphrase on,
  // proved it: only such connections keep their place in a full table.
  bool isSettled(const ConnectionRecord& record, const std::string& key) const;
  // With the table full, drops the oldest connection that has not settled, if any.
  void makeRoomForNewcomer();
  // One outstanding read on `connection`; `startKey` is its key when the loop began.
  void receiveNext(const std::shared_ptr<Connection>& connection, const std::string& startKey);
  void handleReceived(const std::shared_ptr<Connection>& connection, const std::string& startKey,
                      const Bytes& data, bool isComplete, const std::optional<NetworkError>& error);
  void sendFrame(const std::shared_ptr<Connection>& connection, const std::string& key,
                 const std::string& frame);

  // --- Wire protocol (LineFraming.cpp, MessageDispatch.cpp).
  // The bytes of one read on `connection`, found under `key` just before the call: decodes
  // them, cuts them into messages and dispatches each in order, following the connection if a
  // message renames it and stopping if one tears it down; keeps the tail for the next read.
  // Takes its own key and reference: a handler may remove the table's.
  void processChunk(std::string_view chunk, std::string key,
                    std::shared_ptr<Connection> connection);
  // One complete message received under connection key `key`.
  void processMessage(const std::string& message, const std::string& key);

  // ==== Handlers the dispatcher calls, by the subsystem that owns them. The message has
  // passed the checks of its parser; handlers that take the raw text check the sender before
  // they read any field.
  // Connection table.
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
  void requestPeerConfirmation(const std::string& peerId, const std::string& fingerprint);
  // The name the trust prompt shows for `peerId`: what it greeted with on this connection,
  // marked as a claim when a trusted device goes by that name, else its saved name or its id.
  std::string confirmationName(const std::string& peerId) const;
  // What a peer missed while it was not trusted: this copy's geometry and layout, sent again.
  void sendLayoutCatchUp(const std::string& peerId);
  // Withdraws a pending request (the peer's connection went away).
  void clearPendingConfirmation(const std::string& key);
  void showConfirmationWindowIfNeeded();

  // --- Passphrase.
  // The passphrase in force, from the password store (moving a legacy copy out of settings).
  void loadPassphrase();
  // The pskEnabled and pskPassphrase reactions: persist, then reconnect on a real change.
  void armPassphraseObservers();
  // One reconnect a second after the last of several passphrase setting changes.
  void schedulePskReconnect();
  // Starts deriving the key of the challenge pending on `key`, away from the loop.
  void deriveChallengeKey(const std::string& key);
  // Checks the proof answering the challenge pending on `key` once its key is known.
  void verifyAuthResponse(const std::string& key, const std::string& proofHex);
  // Keeps a message that came after the peer's answer while that answer waits to be checked;
  // false when no answer waits (the gate drops the message).
  bool holdUntilProofIsChecked(const std::string& key, const std::string& message);

  // --- Discovery and dialling.
  struct InterfaceInfo {
    std::string name;
    std::string address;
  };
  void startBrowsing();
  void stopBrowsing();
  // One complete browse result set, as the browser delivers it on every change.
  void handleBrowseResults(const std::vector<Discovery::Result>& results);
  // Forgets the endpoints and reconnection schedules of ids that are not advertised now,
  // pinned, connected or being dialled.
  void forgetPeersNoLongerAround();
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

  // --- Liveness and reconnection (Liveness.cpp).
  void startLivenessSweep();
  void sweepConnectionLiveness();
  void noteSendFailure(const std::shared_ptr<Connection>& connection);
  void scheduleReconnect(const std::string& peerId);
  void clearReconnect(const std::string& peerId);
  void cancelAllReconnects();

  // --- Shared layout and display geometry.
  // Drops the edge assignments that the canvas contradicts; `reason` goes into the log.
  void reconcileEdgePeerMap(const std::string& reason);
  // Re-measures the local displays (construction, start and every configuration change).
  void updateScreenBounds();
  std::string displayScreensMessage() const;
  // Sends the geometry to every peer after a configuration change, once per distinct geometry.
  void readvertiseDisplayGeometryIfChanged();
  bool layoutIsNewer(std::int64_t version, const std::string& origin) const;
  std::optional<std::string> layoutSnapshotJSON() const;
  void broadcastLayoutSnapshot();
  void sendLayoutSnapshot(const std::string& key);
  // Adopts a snapshot's machines object (members that do not decode are skipped).
  void applyLayoutSnapshot(const nlohmann::json& machines);
  std::optional<std::string> topologySyncMessage() const;
  // Broadcasts this machine's position announcement; `alsoTo` gets it too when the broadcast
  // passes it by (a peer being greeted before it is trusted).
  void sendTopologySync(const std::optional<std::string>& alsoTo = std::nullopt);
  void inferOwnPositionFromPeer(const std::string& peerId);
  // Moves or drops the entries of stale ids of the same host as `newId`.
  void migrateGhostPeerEntries(const std::string& newId, const std::string& hostname);
  // Construction-time clean-up: placed entries win over tombstones of the same peer.
  void dropContradictoryTombstones();
  // Layout messages held back from a peer awaiting the user's trust: applied in arrival order
  // once it is trusted, dropped when it is rejected or goes away.
  bool holdUntilTrusted(const std::string& key, HeldLayoutMessages::Message message);
  void releaseHeldLayoutMessages(const std::string& peerId);
  void dropHeldLayoutMessages(const std::string& peerId);

  // --- Clipboard (Clipboard.cpp).
  // Reads the change count the poll starts from and starts the twice-a-second poll.
  void setupClipboardMonitor();
  void checkClipboard();
  // A local clipboard text the poll found, back on the loop's thread.
  void broadcastLocalClipboardText(const std::string& text);
  // Writes an accepted peer's text to the local clipboard.
  void updateLocalClipboard(const std::string& content);

  // --- Capture (Capture.cpp): the local filter, crossings and forwarding.
  void setupInputTap(bool promptIfDenied);
  void armAXRetryTimerIfNeeded();
  // Hands the recall hotkey to the installed filter and publishes what it reports.
  void applyRecallHotkey();
  void rearmInputTapIfOutranked();
  void stopInputTap();
  std::vector<TapPrecedence::Tap> currentTaps() const;
  // What the filter answers; handleInput is every step after the filter's own upkeep.
  InputVerdict eventCallback(const InputEvent& event);
  InputVerdict handleInput(const InputEvent& event);
  // The local display area as the handoff formulas take it.
  DisplayGeometry::Bounds displayArea() const;
  bool inAnyEdgeZone(Point p) const;
  // A route found for a cursor at `p`: the peer and the local edge crossed.
  struct Route {
    std::string peer;
    SelectedEdge edge;
  };
  std::optional<Route> routeWithEdgeMap(Point p);
  std::optional<Route> routeWithCanvas(Point p);
  // Sends TAKE_CONTROL and waits for the answer; false when nothing started.
  bool startCrossing(const Route& route, Point p);
  // Motion not sent yet goes out now, as one MOUSE_DELTA.
  void flushPendingMotion();
  void sendToControlledPeer(const std::string& message);
  // Whether the middle and side buttons go to `peerId` too: both greetings said "linux".
  bool forwardsOtherButtonsTo(const std::string& peerId) const;

  // --- Handoff (Handoff.cpp): the session on both sides.
  void completeSenderEntry();
  void abortPendingControl(const std::string& reason, const std::optional<std::string>& flash);
  std::optional<SelectedEdge> resolveControllerReturnEdge(const std::string& controllerId) const;
  void sendSessionRelease(const std::optional<std::string>& peerId);
  // The ACK time-out of the TAKE_CONTROL sent to `peerId`.
  void startPendingControlTimer(const std::string& peerId, bool isRedirect);
  void controllingRemoteChanged();
  void controlledRemotelyChanged(bool previous);
  void startKeepalive();
  void startReceiverWatchdog();
  // Decouple, warp, couple again.
  void warpLocalCursor(Point to);
  // The peer's host name, or its id.
  std::string peerName(const std::string& peerId) const;
  // Ends the sessions with `peerId` and forgets requests to or from it (its connection went).
  void endSessionsWith(const std::string& peerId);
  // No connection is left: nobody controls anybody.
  void endAllSessions();

  // --- Heads-up windows and dimming (HeadsUp.cpp).
  // "Controlling " and the controlling peer's host name, else a generic text.
  std::string senderHUDText() const;
  void showSenderHUD();
  void hideSenderHUD();
  // Shows `message` in the sender indicator and hides it 2 s later unless a session runs.
  void flashErrorHUD(const std::string& message);
  // Dims every display when dimming is on, never over earlier overlays.
  void dimDisplays();
  void removeDimOverlays();

  // --- Injection (Injection.cpp): replaying the controller's input.
  bool gateInjection(const std::string& kind, const std::string& from);
  void handleRemoteOtherMouseEvent(const std::string& key, const std::string& message);
  // Lets go of everything the session left pressed: buttons, keys, modifiers.
  void releaseHeldInput();
  void hideCursorOnAllDisplays();
  void showCursorOnAllDisplays();

  // --- Reclaim and secure input (Reclaim.cpp).
  // Real local input on a controlled machine; true when it ended the session.
  bool feedReclaimPolicy(const InputEvent& event);
  void setupSecureInputMonitor();
  void checkSecureInput();
  void announceInputStateToControlledPeer();

  // --- First-run security (FirstRunSecurity.cpp).
  // Asks the user, once per installation, to set the shared passphrase while none protects
  // this copy. True when the start that called it must wait: the prompt is up (its answer
  // goes on with the start) or the passphrase store has not answered yet.
  bool presentFirstRunSecurityPromptIfNeeded();
  void resolveFirstRunSecurityChoice(const SecurityPromptAnswer& answer);
  void markSecurityChoiceResolved();
  // Goes on with a start that waited for the first-run security choice.
  void resumeStartAfterSecurityChoice();

  // ==== Stand-ins for operations of subsystems that are not built yet ====================
  // They do nothing (or only what their owner's state allows so far); each subsystem brings
  // the real operation under the same name and this block shrinks with it (Hooks.cpp).
  void startUpdateChecker(std::function<bool()> isBusy);
  // ==== End of stand-ins ===================================================================

  // ==== State, by the subsystem that owns it ==============================================
  IdentityState identity_;
  LifecycleState lifecycle_;
  ConnectionsState connections_;
  DiscoveryState discovery_;
  LivenessState liveness_;
  TrustState trust_;
  PassphraseState passphrase_;
  LayoutState layout_;
  GeometryState geometry_;
  CaptureState capture_;
  HandoffState handoff_;
  InjectionState injection_;
  ReclaimState reclaim_;
  ClipboardState clipboard_;
  std::unique_ptr<LogFile> debugLogger;

  Ports ports_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumivane
