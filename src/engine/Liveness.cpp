/*
 * Finds dead connections and redials peers that dropped. A timer, started once, runs the sweep.
 * The sweep first rewrites published peer values that no longer match the connection table. It
 * then asks ConnectionLiveness what each connection's health and transport stage call for: a
 * tear-down, a probe, or nothing. Send failures add to the same health record and can also tear a
 * connection down. Reconnects are scheduled per peer, using a deadline fixed at the first drop and
 * an attempt count. Each timer either dials or defers and then schedules the next one, until
 * clearReconnect or cancelAllReconnects removes the peer's state.
 */
#include "core/connection/ConnectionLiveness.hpp"
#include "core/connection/ReconnectPolicy.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {

// Reduces a stage to the three states the liveness rules tell apart: ready, terminal for failed or
// cancelled, and not ready for the stages still setting up. A stage that is not named in the
// switch also ends up as notReady.
ConnectionLiveness::TransportState transportState(ConnectionState::Stage stage) {
  using Stage = ConnectionState::Stage;
  switch (stage) {
    case Stage::ready:
      return ConnectionLiveness::TransportState::ready;
    case Stage::failed:
    case Stage::cancelled:
      return ConnectionLiveness::TransportState::terminal;
    case Stage::setup:
    case Stage::preparing:
    case Stage::waiting:
      break;
  }
  return ConnectionLiveness::TransportState::notReady;
}

// Truncates toward zero for log text: 4.9 seconds prints as 4.
std::string wholeSeconds(double seconds) {
  return std::to_string(static_cast<std::int64_t>(seconds));
}

}  // namespace

// Calling this again while the timer is held returns without starting a second timer.
void ShareManager::startLivenessSweep() {
  if (liveness_.livenessTimer) return;
  liveness_.livenessTimer = ports_.loop.every(ConnectionLiveness::sweepInterval,
                                              weakly([this] { sweepConnectionLiveness(); }));
}

void ShareManager::sweepConnectionLiveness() {
  // While sharing is stopped, a sweep does nothing at all.
  if (!lifecycle_.published.isRunning.get()) return;
  const double now = ports_.loop.now();

  // The set gives the keys sorted and without duplicates, which is also the order connectedPeerIds
  // is republished in below.
  std::set<std::string> keys;
  for (const auto& [key, record] : connections_.table)
    keys.insert(key);
  // Derived from the records, these can no longer drift from the table; the published
  // properties still can.
  const auto repair = ConnectionLiveness::reconcile(
      keys, connections_.authenticatedPeers(), connections_.pendingChallenges(),
      connections_.published.connectedPeerIds.get(), connections_.published.isPeerReady.get());
  // repair names the published values that disagree with the table. Republishing rewrites both the
  // count and the id list from the table itself. isPeerReady is only ever forced to false here,
  // never raised.
  if (!repair.isEmpty()) {
    if (repair.republishConnectedPeers) {
      connections_.published.activeConnectionCount.set(
          static_cast<std::int64_t>(connections_.table.size()));
      connections_.published.connectedPeerIds.set(
          std::vector<std::string>(keys.begin(), keys.end()));
    }
    if (repair.clearPeerReady) connections_.published.isPeerReady.set(false);
    debugLog(ConnectionLiveness::reconciliationLine(repair, connections_.table.size()));
  }

  // Walks a snapshot, because tear-downs below remove entries from the table during the loop. The
  // identity check skips an entry that was removed, or replaced by a new connection under the same
  // key.
  const auto snapshot = connections_.connections();
  for (const auto& [key, connection] : snapshot) {
    // An earlier tear-down in this sweep may have taken this entry with it.
    auto* current = connections_.find(key);
    if (!current || current->connection != connection) continue;

    // A connection seen for the first time gets a fresh health record stamped with now. sweep()
    // updates health in place, and the result is written back before any tear-down.
    ConnectionLiveness::Health health = current->health.value_or(ConnectionLiveness::Health(now));
    const ConnectionState state = connection->state();
    const auto action = ConnectionLiveness::sweep(health, transportState(state.stage), now);
    current->health = health;

    const std::string name = peerHostname(key).value_or(key);
    if (const auto* tearDown = std::get_if<ConnectionLiveness::TearDown>(&action)) {
      debugLog(ConnectionLiveness::tearDownLine(
          name, ConnectionLiveness::reasonText(tearDown->reason, state.text())));
      // Health is reset before clean-up, so a record still under this key afterwards carries no
      // stale state.
      if (auto* record = connections_.find(key)) record->health.reset();
      cancelConnection(connection);
      cleanupConnection(key);
    } else if (const auto* probe = std::get_if<ConnectionLiveness::Probe>(&action)) {
      if (probe->shouldLog) debugLog(ConnectionLiveness::probeLine(name, *probe));
      // The probe is a message whose arrival alone counts at the other end; the dispatcher returns
      // on it without calling any handler.
      sendDirect(key, std::string(ConnectionLiveness::probeMessage));
    }
  }
}

void ShareManager::noteSendFailure(const std::shared_ptr<Connection>& connection) {
  // A failure on a connection that is no longer in the table is ignored.
  const auto key = keyOfConnection(connection);
  if (!key) return;
  auto* record = connections_.find(*key);
  ConnectionLiveness::Health health =
      record->health.value_or(ConnectionLiveness::Health(ports_.loop.now()));
  // Each failure is recorded on the connection's health. Only a TearDown answer drops the
  // connection; any other answer just returns.
  const auto action = ConnectionLiveness::noteSendFailure(health);
  record->health = health;
  if (!std::holds_alternative<ConnectionLiveness::TearDown>(action)) return;

  const std::string name = peerHostname(*key).value_or(*key);
  debugLog(ConnectionLiveness::sendFailureTearDownLine(name, health.strikes));
  if (auto* gone = connections_.find(*key)) gone->health.reset();
  // Keeps the connection alive through the clean-up that drops the table's reference.
  const auto dead = connection;
  cancelConnection(dead);
  cleanupConnection(*key);
}

// try_emplace fixes the deadline on the first call after a drop and leaves it unchanged on later
// calls. That is why firstDrop can be recovered as the deadline minus ReconnectPolicy::deadline.
// Example: with a deadline length of 60 and a first drop at now=100, the stored deadline is 160,
// and a call at now=130 passes 30 seconds elapsed to nextDelay.
void ShareManager::scheduleReconnect(const std::string& peerId) {
  if (!lifecycle_.published.isRunning.get()) return;
  // Only a peer with a known endpoint can be redialled. For any other peer nothing is scheduled
  // and no state is created.
  const auto endpoint = discovery_.knownEndpoints.find(peerId);
  if (endpoint == discovery_.knownEndpoints.end()) return;

  const double now = ports_.loop.now();
  const double deadline =
      liveness_.reconnectDeadlines.try_emplace(peerId, now + ReconnectPolicy::deadline)
          .first->second;
  const double firstDrop = deadline - ReconnectPolicy::deadline;
  const std::int64_t attempt =
      liveness_.reconnectAttempts.contains(peerId) ? liveness_.reconnectAttempts[peerId] : 0;
  const bool stillAdvertised = discovery_.advertisedPeerIds.contains(peerId);

  // An empty delay ends the schedule and clears all of the peer's reconnect state.
  const auto delay = ReconnectPolicy::nextDelay(attempt, now - firstDrop, stillAdvertised);
  if (!delay) {
    debugLog("Reconnect to " + peerId +
             " gave up \u2014 past the deadline and no longer advertised.");
    clearReconnect(peerId);
    return;
  }
  // A delay can still come back past the deadline. When it does, it is logged as slow polling.
  if (now > deadline)
    debugLog("Reconnect to " + peerId +
             ": past the deadline but still advertised \u2014 slow-polling every " +
             wholeSeconds(*delay) + "s (#204).");

  // The attempt count rises before the timer is set. Any pending timer for this peer is cancelled
  // first, so the map holds one timer per peer.
  liveness_.reconnectAttempts[peerId] = attempt + 1;
  if (auto pending = liveness_.reconnectWorkItems.find(peerId);
      pending != liveness_.reconnectWorkItems.end())
    pending->second.cancel();

  debugLog("Scheduling reconnect to " + peerId + " in " + wholeSeconds(*delay) + "s (attempt " +
           std::to_string(attempt + 1) + ").");
  // The timer captures firstDrop and the endpoint known now. When it fires, it stops if sharing
  // has ended. If the peer is connected again, it clears the schedule. Otherwise it dials when
  // mayRedial allows it; mayRedial weighs both device ids and the time since the first drop. In
  // every case it then schedules the next attempt, so a failed dial keeps the chain going.
  liveness_.reconnectWorkItems[peerId] =
      ports_.loop.after(*delay, weakly([this, peerId, firstDrop, known = endpoint->second] {
        if (!lifecycle_.published.isRunning.get()) return;
        if (connections_.contains(peerId)) {
          clearReconnect(peerId);
          return;
        }
        if (ReconnectPolicy::mayRedial(peerId, identity_.deviceId, ports_.loop.now() - firstDrop)) {
          connect(known, peerId, true);
        } else {
          debugLog("Reconnect: deferring dial to " + peerId + " (lower-UUID grace).");
        }
        scheduleReconnect(peerId);
      }));
}

// Removes every trace of a peer's schedule, so its next drop starts again at attempt 0 with a new
// deadline.
void ShareManager::clearReconnect(const std::string& peerId) {
  if (auto pending = liveness_.reconnectWorkItems.find(peerId);
      pending != liveness_.reconnectWorkItems.end()) {
    pending->second.cancel();
    liveness_.reconnectWorkItems.erase(pending);
  }
  liveness_.reconnectAttempts.erase(peerId);
  liveness_.reconnectDeadlines.erase(peerId);
}

// Does what clearReconnect does, for every peer at once.
void ShareManager::cancelAllReconnects() {
  for (auto& [peerId, task] : liveness_.reconnectWorkItems)
    task.cancel();
  liveness_.reconnectWorkItems.clear();
  liveness_.reconnectAttempts.clear();
  liveness_.reconnectDeadlines.clear();
}

}  // namespace lumivane
