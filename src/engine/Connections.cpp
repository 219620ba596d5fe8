/*
 * Runs the life of each peer connection: accepting it, registering it under a key, authenticating
 * it, reading from it, sending to it and tearing it down. An accepted connection is held by
 * connections_.accepted until it ends. Once it is ready and passes the running, cap and interface
 * checks, setupConnection puts it into connections_.table under a key, settles any duplicate, and
 * sends either a passphrase challenge or the greeting. Reading is a chain in which receiveNext
 * arms one receive and handleReceived processes the data and then arms the next. Every callback
 * holds alive_ and the connection only weakly, so it does nothing once the engine or the
 * connection is gone. cleanupConnection undoes the table entry and the state tied to its key, and
 * may schedule a reconnect.
 */
#include <algorithm>

#include "core/common/Text.hpp"
#include "core/common/Uuid.hpp"
#include "core/connection/ConnectionKey.hpp"
#include "core/connection/DuplicateConnection.hpp"
#include "core/discovery/InterfaceAllowlist.hpp"
#include "core/discovery/ServiceInstanceName.hpp"
#include "core/trust/PskAuth.hpp"
#include "core/wire/DosGuard.hpp"
#include "core/wire/WireSyntax.hpp"
#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"
#include "ports/Network.hpp"

namespace lumivane {

namespace {

// What a refused message is, for the log: its keyword, never the text that follows it.
std::string keywordOf(const std::string& message) {
  // The view is built with an explicit length of 2 because the literal " \0" would otherwise end
  // at its NUL; the keyword stops at the first space or NUL, e.g. "CLIPBOARD_TEXT hello" gives
  // "CLIPBOARD_TEXT", and the result is capped with Text::prefix at 20.
  const auto end = message.find_first_of(std::string_view(" \0", 2));
  return std::string(Text::prefix(std::string_view(message).substr(0, end), 20));
}

// ["eth0", "wlan0"]: the allow-list as the refusal line shows it, in ascending order.
std::string quotedList(const std::set<std::string>& names) {
  std::string out = "[";
  for (const auto& name : names) {
    // out is just "[" until the first name is added, so the separator goes only between names; an
    // empty set gives "[]".
    if (out.size() > 1) out += ", ";
    out += "\"" + name + "\"";
  }
  return out + "]";
}

}  // namespace

// ---------------------------------------------------------------- accepting

void ShareManager::handleIncomingConnection(const std::shared_ptr<Connection>& connection) {
  if (!connection) return;
  // The accepted set holds the strong reference while the handler holds a weak one, since the
  // connection keeps its own handler.
  connections_.accepted.insert(connection);
  std::weak_ptr<Connection> weak = connection;
  connection->setStateHandler(
      [this, alive = std::weak_ptr<int>(alive_), weak](const ConnectionState& state) {
        if (!alive.lock()) return;
        if (auto connection = weak.lock()) handleIncomingState(connection, state);
      });
  connection->start();
}

void ShareManager::handleIncomingState(const std::shared_ptr<Connection>& connection,
                                       const ConnectionState& state) {
  const std::string endpoint = connection->remoteEndpoint().text();
  debugLog("Incoming connection from " + endpoint + " state: " + state.text());
  using Stage = ConnectionState::Stage;
  switch (state.stage) {
    case Stage::failed:
      debugLog("Incoming connection from " + endpoint +
               " failed: " + (state.error ? state.error->text() : std::string("unknown error")));
      // The table entry is cleaned only if the connection was registered; the accepted set is
      // emptied of it in both final cases.
      cleanupConnectionOwning(connection);
      connections_.accepted.erase(connection);
      break;
    case Stage::cancelled:
      cleanupConnectionOwning(connection);
      connections_.accepted.erase(connection);
      break;
    case Stage::ready: {
      // Accepted before sharing stopped, ready after: there is no table to join any more.
      if (!lifecycle_.published.isRunning.get()) {
        cancelConnection(connection);
        break;
      }
      // The cap counts every entry in the table, whichever side opened it; a refused connection is
      // cancelled, and its later cancelled state removes it from the accepted set.
      if (connections_.table.size() >= DosGuard::maxIncomingConnections) {
        debugLog("DoS guard: refusing incoming connection from " + endpoint +
                 " \u2014 connection cap " + std::to_string(DosGuard::maxIncomingConnections) +
                 " reached (#144).");
        cancelConnection(connection);
        break;
      }
      // An unknown arrival interface is passed on as nullopt and logged as "?"; whether it passes
      // is the allow-list's decision.
      const auto arrival = localInterfaceName(connection);
      if (!InterfaceAllowlist::allows(arrival,
                                      discovery_.published.allowedNetworkInterfaces.get())) {
        debugLog("#146: refusing incoming connection from " + endpoint +
                 " \u2014 arrived on interface " + arrival.value_or("?") + ", not in allowlist " +
                 quotedList(discovery_.published.allowedNetworkInterfaces.get()) + ".");
        cancelConnection(connection);
        break;
      }
      setupConnection(connection, provisionalKey(connection->remoteEndpoint()), true);
      break;
    }
    // Intermediate stages need nothing; only ready and the two final stages act.
    case Stage::setup:
    case Stage::preparing:
    case Stage::waiting:
      break;
  }
}

std::string ShareManager::provisionalKey(const Endpoint& remote) const {
  // A key from a service name may already be in the table; setupConnection's duplicate rule
  // settles that.
  if (remote.isService()) return ServiceInstanceName::peerId(remote.serviceName);
  // Four hexadecimal digits collide now and then; a collision must not evict an unrelated
  // connection through the duplicate rule, so draw again.
  for (;;) {
    // The key is the provisional prefix plus the first four characters of a UUID formatted from
    // two random draws, drawn again until no current entry uses it.
    const std::string key = std::string(ConnectionKey::provisionalPrefix) +
                            Uuid::format(ports_.random.next(), ports_.random.next()).substr(0, 4);
    if (!connections_.contains(key)) return key;
  }
}

bool ShareManager::wasAccepted(const std::shared_ptr<Connection>& connection) const {
  return connections_.accepted.contains(connection);
}

// ---------------------------------------------------------------- registering

void ShareManager::setupConnection(const std::shared_ptr<Connection>& connection,
                                   const std::string& key, bool isIncoming) {
  if (!connection) return;
  // The fingerprint is read once and used for the pin check, the new record and the log; it may be
  // absent.
  const auto fingerprint = TLSIdentity::leafFingerprint(*connection);

  if (const auto* existing = connections_.find(key)) {
    // Registering the same connection again under its key changes nothing.
    if (existing->connection == connection) return;
    if (!mayReplacePinnedPeer(connection, key, fingerprint)) {
      cancelConnection(connection);
      return;
    }
    const auto stored = existing->connection;
    // When the stored connection loses, it is cancelled before insert_or_assign overwrites its
    // record, so the table never points at it afterwards.
    if (!DuplicateConnection::newcomerSurvives(isIncoming, wasAccepted(stored), key,
                                               identity_.deviceId)) {
      debugLog("Duplicate connection from " + key + ". Keeping existing.");
      cancelConnection(connection);
      return;
    }
    debugLog("Duplicate connection from " + key + ". Replacing existing.");
    cancelConnection(stored);
  }

  // A fresh record: nothing a replaced connection earned or presented is this one's.
  ConnectionRecord fresh;
  fresh.connection = connection;
  fresh.health = ConnectionLiveness::Health(ports_.loop.now());
  fresh.capturedFingerprint = fingerprint;
  connections_.table.insert_or_assign(key, std::move(fresh));

  if (fingerprint) {
    debugLog("TLS: captured peer leaf fingerprint for " + key + ": " + *fingerprint);
  } else {
    debugLog("TLS: WARNING no peer certificate readable from metadata for " + key +
             " (handshake succeeded, so a cert WAS presented) \u2014 pinning degraded for this "
             "connection.");
  }

  // The table is published before the log line, which reads the count it sets.
  publishConnectionTable();
  clearReconnect(key);
  debugLog("Connection SUCCESS with " + key +
           ". Total: " + std::to_string(connections_.published.activeConnectionCount.get()));

  // Passphrase mode decides, even before a passphrase is set: then no proof can succeed and
  // the copy stays closed rather than silently open.
  if (passphrase_.published.pskEnabled.get()) {
    // The challenge draws from ports_.random.fill and comes back empty when that fill fails.
    const auto challenge = PskAuth::newChallenge(
        [&random = ports_.random](std::span<std::uint8_t> out) { return random.fill(out); });
    if (!challenge) {
      // Without unpredictable bytes no proof can be asked for; the peer must not get in.
      debugLog("AUTH: could not make a challenge for " + key +
               " \u2014 dropping the connection (fail-closed).");
      cancelConnection(connection);
      // Cancelling alone would leave the entry in the table, so it is removed at once.
      cleanupConnection(key);
      return;
    }
    if (auto* record = connections_.find(key)) record->pendingChallenge = *challenge;
    sendDirect(key, Wire::AuthChallenge{challenge->saltHex, challenge->nonceHex}.build());
  } else {
    // With passphrase mode off the record is authenticated at once and the greeting goes out with
    // no proof asked.
    if (auto* record = connections_.find(key)) record->authenticated = true;
    sendGreeting(key);
  }

  if (isIncoming) {
    std::weak_ptr<Connection> weak = connection;
    ports_.loop.after(
        DosGuard::incomingAuthDeadlineSeconds, weakly([this, weak] {
          auto connection = weak.lock();
          if (!connection || !lifecycle_.published.isRunning.get()) return;
          // The key is looked up again because identification may have renamed the entry since
          // registration. A key that is still provisional is dropped whatever the passphrase
          // setting; an identified one is dropped only when passphrase mode is on and it has not
          // authenticated.
          const auto current = keyOfConnection(connection);
          if (!current) return;
          const bool provisional = ConnectionKey::isProvisional(*current);
          if (!provisional &&
              (!passphrase_.published.pskEnabled.get() || connections_.isAuthenticated(*current)))
            return;
          debugLog(
              "DoS guard: dropping " + *current + " \u2014 incoming connection not " +
              (provisional ? "identified" : "authenticated") + " within " +
              std::to_string(static_cast<std::int64_t>(DosGuard::incomingAuthDeadlineSeconds)) +
              "s (#144).");
          cancelConnection(connection);
          cleanupConnection(*current);
        }));
  }

  // The greeting or the challenge may already have torn the connection down.
  if (keyOfConnection(connection)) receiveNext(connection, key);
}

void ShareManager::publishConnectionTable() {
  // The count is set before the ids, which the move empties locally.
  std::vector<std::string> keys = connections_.keys();
  connections_.published.activeConnectionCount.set(static_cast<std::int64_t>(keys.size()));
  connections_.published.connectedPeerIds.set(std::move(keys));
}

// ---------------------------------------------------------------- receiving

void ShareManager::receiveNext(const std::shared_ptr<Connection>& connection,
                               const std::string& startKey) {
  // Weak: the connection keeps this completion until it runs.
  std::weak_ptr<Connection> weak = connection;
  // One receive is outstanding at a time, asking for between one byte and maxReceiveLength.
  connection->receive(
      1, Connection::maxReceiveLength,
      [this, alive = std::weak_ptr<int>(alive_), weak, startKey](
          const Bytes& data, bool isComplete, const std::optional<NetworkError>& error) {
        if (!alive.lock()) return;
        if (auto connection = weak.lock())
          handleReceived(connection, startKey, data, isComplete, error);
      });
}

void ShareManager::handleReceived(const std::shared_ptr<Connection>& connection,
                                  const std::string& startKey, const Bytes& data, bool isComplete,
                                  const std::optional<NetworkError>& error) {
  const auto found = keyOfConnection(connection);
  // A connection that has left the table still has its data processed under the key it started
  // with, but its liveness is noted only while it is registered.
  const std::string key = found.value_or(startKey);
  if (!data.empty()) {
    if (found)
      if (auto* record = connections_.find(key); record && record->health)
        record->health->noteReceive(ports_.loop.now());
    // Processing may re-key or remove this connection, so its key is read again below.
    processChunk(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), key,
                 connection);
  }

  // A connection that left the table (replaced by a duplicate, torn down, sharing stopped) has
  // been dealt with; its last read must not clean up whatever now holds its old key.
  const auto current = keyOfConnection(connection);
  if (!current) return;
  // Data that arrives with the close is processed first, then the entry is cleaned and the
  // connection released.
  if (isComplete) {
    debugLog("Connection to " + *current + " closed");
    cleanupConnection(*current);
    releaseConnection(connection);
    return;
  }
  if (error) {
    debugLog("Receive error from " + *current + ": " + error->text());
    cleanupConnection(*current);
    releaseConnection(connection);
    return;
  }
  // The next read is armed only after this one is handled, which keeps chunks in order.
  receiveNext(connection, startKey);
}

// ---------------------------------------------------------------- sending

void ShareManager::broadcast(const std::string& message) {
  // With no peers nothing is framed, so a message with a NUL is not even logged.
  if (connections_.table.empty()) return;
  auto frame = WireSyntax::frame(message);
  if (!frame) {
    debugLog("Refusing to broadcast " + keywordOf(message) +
             ": the text contains U+0000 and would arrive as two messages.");
    return;
  }
  // A failed send may tear a connection down; walk a copy.
  const auto snapshot = connections_.connections();
  for (const auto& [key, connection] : snapshot)
    sendFrame(connection, key, *frame);
}

void ShareManager::sendDirect(const std::string& key, const std::string& message) {
  const auto* record = connections_.find(key);
  if (!record) return;
  auto frame = WireSyntax::frame(message);
  if (!frame) {
    debugLog("Refusing to send " + keywordOf(message) + " to " + key +
             ": the text contains U+0000 and would arrive as two messages.");
    return;
  }
  sendFrame(record->connection, key, *frame);
}

void ShareManager::sendFrame(const std::shared_ptr<Connection>& connection, const std::string& key,
                             const std::string& frame) {
  // The test hook sees every frame, even one sent to a null connection.
  if (onSendForTest) onSendForTest(key, frame);
  if (!connection) return;
  std::weak_ptr<Connection> weak = connection;
  connection->send(Bytes(frame.begin(), frame.end()),
                   [this, alive = std::weak_ptr<int>(alive_), weak,
                    key](const std::optional<NetworkError>& error) {
                     // Success needs nothing; a failure after the engine is gone is ignored.
                     if (!error || !alive.lock()) return;
                     debugLog("Send error to " + key + ": " + error->text());
                     if (auto connection = weak.lock()) noteSendFailure(connection);
                   });
}

// ---------------------------------------------------------------- cleaning up

void ShareManager::cleanupConnection(const std::string& key) {
  // The entry goes first, so the per-key state cleared next and the published table no longer
  // include it.
  connections_.table.erase(key);
  clearPendingConfirmation(key);
  dropHeldLayoutMessages(key);
  endSessionsWith(key);

  publishConnectionTable();

  // When the last connection goes, every session ends and the peer-ready flag drops.
  if (connections_.table.empty()) {
    endAllSessions();
    connections_.published.isPeerReady.set(false);
    debugLog("Connection to " + key + " cleaned up. All control flags reset.");
  }

  // Reconnects happen only while running, for identified keys whose endpoint discovery knows; a
  // provisional key has no endpoint to dial.
  if (lifecycle_.published.isRunning.get() && !ConnectionKey::isProvisional(key) &&
      discovery_.knownEndpoints.contains(key))
    scheduleReconnect(key);
}

void ShareManager::cleanupConnectionOwning(const std::shared_ptr<Connection>& connection) {
  // A connection refused before registration has no key, so nothing is cleaned.
  if (auto key = keyOfConnection(connection)) cleanupConnection(*key);
}

std::optional<std::string> ShareManager::keyOfConnection(
    const std::shared_ptr<Connection>& connection) const {
  // A linear scan that compares the connection pointers held by the records; nullopt means the
  // connection is not in the table.
  for (const auto& [key, record] : connections_.table)
    if (record.connection.get() == connection.get()) return key;
  return std::nullopt;
}

void ShareManager::releaseConnection(const std::shared_ptr<Connection>& connection) {
  // An accepted connection is held only by the accepted set once it has left the table; a
  // peer's close ends no state of its own, so without this its socket objects would stay.
  connections_.accepted.erase(connection);
  // A connection already in a final state is not cancelled again.
  if (!connection->state().isFinal()) cancelConnection(connection);
}

void ShareManager::cancelConnection(const std::shared_ptr<Connection>& connection) {
  // The test hook sees the cancel before the null check.
  if (onCancelForTest) onCancelForTest(connection);
  if (connection) connection->cancel();
}

}  // namespace lumivane
