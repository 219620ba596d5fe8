/*
 * Sends each complete message from a connection to the engine's handler for its kind. The kind is
 * classified once. Probes and the two authentication messages are handled before any admission
 * check. While a passphrase is in force, every other message from an unauthenticated key is either
 * held during proof checking or dropped. Admitted messages are parsed per kind, and one that fails
 * to parse is dropped. The result is the kind whose handler ran, or none; processMessage passes it
 * to the test hook.
 */
#include "core/common/Text.hpp"
#include "core/wire/Wire.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

// Routes one message and answers which handler took it; the caller reports it to a test.
class ShareManager::Dispatch {
 public:
  // Holds references only, so the message and key must outlive run(). processMessage ensures this
  // by passing its own copy of the key.
  Dispatch(ShareManager& engine, const std::string& message, const std::string& key)
      : e_(engine), message_(message), key_(key) {}

  std::optional<Wire::Kind> run() {
    const Wire::Kind kind = Wire::classify(message_);
    switch (kind) {
      case Wire::Kind::livenessProbe:
        return std::nullopt;  // its arrival is all that counts
      case Wire::Kind::authChallenge:
        return authChallenge();
      case Wire::Kind::authResponse:
        return authResponse();
      default:
        break;
    }
    // Authentication is only required while pskEnabled is set. holdUntilProofIsChecked queues the
    // message when this key has a response waiting on its key derivation. verifyAuthResponse
    // replays the queue once the proof checks out.
    if (e_.passphrase_.published.pskEnabled.get() && !e_.connections_.isAuthenticated(key_)) {
      if (e_.holdUntilProofIsChecked(key_, message_)) return std::nullopt;
      e_.debugLog("Ignoring message from unauthenticated peer " + key_ + ": " +
                  std::string(Text::prefix(message_, 20)));
      return std::nullopt;
    }
    return admitted(kind);
  }

 private:
  // A challenge that fails to parse marks the peer as needing a rebuild and goes unanswered. One
  // that parses has that mark cleared inside handleAuthChallenge.
  std::optional<Wire::Kind> authChallenge() {
    auto challenge = Wire::AuthChallenge::parse(message_);
    if (!challenge) {
      e_.debugLog("AUTH: refused malformed/non-v2 challenge from " + key_ +
                  " \u2014 the peer must be rebuilt (#142).");
      e_.markPeerNeedsRebuild(key_);
      return std::nullopt;
    }
    e_.handleAuthChallenge(key_, *challenge);
    return Wire::Kind::authChallenge;
  }

  // Works the same way for responses. handleAuthResponse itself ignores a response when no
  // challenge of ours is outstanding.
  std::optional<Wire::Kind> authResponse() {
    auto response = Wire::AuthResponse::parse(message_);
    if (!response) {
      e_.debugLog("AUTH: refused malformed/non-v2 response from " + key_ +
                  " \u2014 the peer must be rebuilt (#142).");
      e_.markPeerNeedsRebuild(key_);
      return std::nullopt;
    }
    e_.handleAuthResponse(key_, *response);
    return Wire::Kind::authResponse;
  }

  // The peer's host name when it has greeted, else the connection key.
  std::string peerName() const { return e_.peerHostname(key_).value_or(key_); }

  // Calls handler(parsed) when the message parses; a message that does not is dropped.
  template <class M, class Handler>
  std::optional<Wire::Kind> ifParsed(Wire::Kind kind, Handler handler) {
    auto parsed = M::parse(message_);
    if (!parsed) return std::nullopt;
    handler(*parsed);
    return kind;
  }

  std::optional<Wire::Kind> admitted(Wire::Kind kind) {
    using K = Wire::Kind;
    // The first four kinds are settled in run() or have no handler, so here they return none.
    switch (kind) {
      case K::livenessProbe:
      case K::authChallenge:
      case K::authResponse:
      case K::unknown:
        return std::nullopt;

      case K::peerHello:
        return ifParsed<Wire::PeerHello>(kind, [&](auto& m) { e_.handlePeerHello(key_, m); });
      case K::peerReady:
        e_.handlePeerReady(key_);
        return kind;
      case K::displayInfo:
        return ifParsed<Wire::DisplayInfo>(kind, [&](auto& m) { e_.handleDisplayInfo(key_, m); });
      case K::displayScreens:
        return ifParsed<Wire::DisplayScreens>(kind, [&](auto& m) {
          // The handler receives both the parsed screens and the raw list text taken from the same
          // message.
          e_.handleDisplayScreens(key_, m, Wire::DisplayScreens::listText(message_));
        });
      case K::layoutSnapshot: {
        // Unlike the ifParsed cases, a malformed snapshot or topology sync is logged. The sync log
        // shows at most 120 characters of its payload.
        auto snapshot = Wire::LayoutSnapshot::parse(message_);
        if (!snapshot) {
          e_.debugLog("LAYOUT_SNAPSHOT malformed \u2014 ignoring.");
          return std::nullopt;
        }
        e_.handleLayoutSnapshot(key_, *snapshot);
        return kind;
      }
      case K::topologySync: {
        auto sync = Wire::TopologySync::parse(message_);
        if (!sync) {
          e_.debugLog("TOPOLOGY_SYNC from " + peerName() + " DROPPED (unparseable): " +
                      std::string(Text::prefix(Wire::TopologySync::payload(message_), 120)));
          return std::nullopt;
        }
        e_.handleTopologySync(key_, *sync);
        return kind;
      }
      case K::canvasPosition:
        return ifParsed<Wire::CanvasPosition>(kind,
                                              [&](auto& m) { e_.handleCanvasPosition(key_, m); });
      case K::takeControl: {
        // A request with no target is accepted. Only a request naming a different device id is
        // dropped.
        auto request = Wire::TakeControl::parse(message_);
        if (!request) return std::nullopt;
        // Addressed to another machine: a stale or misrouted request.
        if (request->target && *request->target != e_.identity_.deviceId) return std::nullopt;
        e_.handleTakeControl(key_, *request);
        return kind;
      }
      case K::panicReset:
        e_.handlePanicReset(key_);
        return kind;
      case K::releaseControl:
        return ifParsed<Wire::ReleaseControl>(kind,
                                              [&](auto& m) { e_.handleReleaseControl(key_, m); });
      case K::peerLayout:
        return ifParsed<Wire::PeerLayout>(kind, [&](auto& m) { e_.handlePeerLayout(key_, m); });
      case K::forward: {
        auto forward = Wire::Forward::parse(message_);
        if (!forward) return std::nullopt;
        // The edge text must name a known edge, so handleForward never sees an unknown edge.
        if (!edgeFromRaw(forward->edge)) {
          e_.debugLog("FORWARD: unknown edge '" + forward->edge + "' \u2014 ignoring.");
          return std::nullopt;
        }
        e_.handleForward(key_, *forward);
        return kind;
      }
      case K::remoteLog:
        return ifParsed<Wire::RemoteLog>(kind,
                                         [&](auto& m) { e_.handleRemoteLog(key_, m.payload); });
      case K::clipboardText:
        return ifParsed<Wire::ClipboardText>(kind,
                                             [&](auto& m) { e_.handleClipboardText(key_, m); });
      // Forwarded input: the handlers admit the sender before they read a field.
      case K::mouseDelta:
        // These handlers receive the raw message without it being parsed here.
        e_.handleRemoteMouseDelta(key_, message_);
        return kind;
      case K::mouseButton:
        e_.handleRemoteMouseEvent(key_, message_);
        return kind;
      case K::key:
        e_.handleRemoteKeyEvent(key_, message_);
        return kind;
      case K::flags:
        e_.handleRemoteFlagsEvent(key_, message_);
        return kind;
      case K::scroll:
        e_.handleRemoteScrollEvent(key_, message_);
        return kind;
      case K::inputDegraded: {
        auto notice = InputDegradedNotice::decode(message_);
        if (!notice) return std::nullopt;  // classify() only answers this for a notice
        e_.handleInputDegraded(key_, *notice);
        return kind;
      }
      case K::inputRestored:
        e_.handleInputRestored(key_);
        return kind;
      case K::ping:
        e_.handlePing(key_);
        return kind;
      case K::cursorCenter:
        e_.handleCursorCenter(key_);
        return kind;
      case K::pong:
        e_.handlePong(key_);
        return kind;
      case K::takeControlAck:
        e_.handleTakeControlAck(key_);
        return kind;
      case K::otherMouseButton:
        e_.handleRemoteOtherMouseEvent(key_, message_);
        return kind;
    }
    // Reached only for a kind value outside the listed cases.
    return std::nullopt;
  }

  ShareManager& e_;
  const std::string& message_;
  const std::string& key_;
};

void ShareManager::processMessage(const std::string& message, const std::string& key) {
  // Copies: a handler may rename or remove the entry whose key the caller passed by reference.
  const std::string keyCopy = key;
  // The result is reported even when no handler ran, so a test can tell a dropped message from a
  // handled one.
  const std::optional<Wire::Kind> handler = Dispatch(*this, message, keyCopy).run();
  if (onMessageForTest) onMessageForTest(keyCopy, message, handler);
}

}  // namespace lumivane
