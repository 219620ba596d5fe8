#include "core/connection/ConnectionLiveness.hpp"
#include "core/connection/ReconnectPolicy.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {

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

std::string wholeSeconds(double seconds) {
  return std::to_string(static_cast<std::int64_t>(seconds));
}

}  // namespace

void ShareManager::startLivenessSweep() {
  if (net.livenessTimer) return;
  net.livenessTimer = ports_.loop.every(ConnectionLiveness::sweepInterval,
                                        weakly([this] { sweepConnectionLiveness(); }));
}

void ShareManager::sweepConnectionLiveness() {
  if (!isRunning.get()) return;
  const double now = ports_.loop.now();

  std::set<std::string> keys;
  for (const auto& [key, connection] : net.connections)
    keys.insert(key);
  std::set<std::string> challenged;
  for (const auto& [key, challenge] : trust.pendingChallenges)
    challenged.insert(key);
  const auto repair = ConnectionLiveness::reconcile(keys, trust.authenticatedPeers, challenged,
                                                    connectedPeerIds.get(), isPeerReady.get());
  if (!repair.isEmpty()) {
    for (const auto& key : repair.staleAuthenticated)
      trust.authenticatedPeers.erase(key);
    for (const auto& key : repair.staleChallenges)
      trust.pendingChallenges.erase(key);
    if (repair.republishConnectedPeers) {
      activeConnectionCount.set(static_cast<std::int64_t>(net.connections.size()));
      connectedPeerIds.set(std::vector<std::string>(keys.begin(), keys.end()));
    }
    if (repair.clearPeerReady) isPeerReady.set(false);
    debugLog(ConnectionLiveness::reconciliationLine(repair, net.connections.size()));
  }

  std::erase_if(net.connHealth, [&](const auto& entry) { return !keys.contains(entry.first); });

  const auto snapshot = net.connections;
  for (const auto& [key, connection] : snapshot) {
    // An earlier tear-down in this sweep may have taken this entry with it.
    auto current = net.connections.find(key);
    if (current == net.connections.end() || current->second != connection) continue;

    auto found = net.connHealth.find(key);
    ConnectionLiveness::Health health =
        found != net.connHealth.end() ? found->second : ConnectionLiveness::Health(now);
    const ConnectionState state = connection->state();
    const auto action = ConnectionLiveness::sweep(health, transportState(state.stage), now);
    net.connHealth.insert_or_assign(key, health);

    const auto known = peerHostnames.find(key);
    const std::string name = known != peerHostnames.end() ? known->second : key;
    if (const auto* tearDown = std::get_if<ConnectionLiveness::TearDown>(&action)) {
      debugLog(ConnectionLiveness::tearDownLine(
          name, ConnectionLiveness::reasonText(tearDown->reason, state.text())));
      net.connHealth.erase(key);
      cancelConnection(connection);
      cleanupConnection(key);
    } else if (const auto* probe = std::get_if<ConnectionLiveness::Probe>(&action)) {
      if (probe->shouldLog) debugLog(ConnectionLiveness::probeLine(name, *probe));
      sendDirect(key, std::string(ConnectionLiveness::probeMessage));
    }
  }
}

void ShareManager::noteSendFailure(const std::shared_ptr<Connection>& connection) {
  const auto key = keyOfConnection(connection);
  if (!key) return;
  auto found = net.connHealth.find(*key);
  ConnectionLiveness::Health health =
      found != net.connHealth.end() ? found->second : ConnectionLiveness::Health(ports_.loop.now());
  const auto action = ConnectionLiveness::noteSendFailure(health);
  net.connHealth.insert_or_assign(*key, health);
  if (!std::holds_alternative<ConnectionLiveness::TearDown>(action)) return;

  const auto known = peerHostnames.find(*key);
  const std::string name = known != peerHostnames.end() ? known->second : *key;
  debugLog(ConnectionLiveness::sendFailureTearDownLine(name, health.strikes));
  net.connHealth.erase(*key);
  // Keeps the connection alive through the clean-up that drops the table's reference.
  const auto dead = connection;
  cancelConnection(dead);
  cleanupConnection(*key);
}

void ShareManager::scheduleReconnect(const std::string& peerId) {
  if (!isRunning.get()) return;
  const auto endpoint = net.knownEndpoints.find(peerId);
  if (endpoint == net.knownEndpoints.end()) return;

  const double now = ports_.loop.now();
  const double deadline =
      net.reconnectDeadlines.try_emplace(peerId, now + ReconnectPolicy::deadline).first->second;
  const double firstDrop = deadline - ReconnectPolicy::deadline;
  const std::int64_t attempt =
      net.reconnectAttempts.contains(peerId) ? net.reconnectAttempts[peerId] : 0;
  const bool stillAdvertised = net.advertisedPeerIds.contains(peerId);

  const auto delay = ReconnectPolicy::nextDelay(attempt, now - firstDrop, stillAdvertised);
  if (!delay) {
    debugLog("Reconnect to " + peerId +
             " gave up \u2014 past the deadline and no longer advertised.");
    clearReconnect(peerId);
    return;
  }
  if (now > deadline)
    debugLog("Reconnect to " + peerId +
             ": past the deadline but still advertised \u2014 slow-polling every " +
             wholeSeconds(*delay) + "s (#204).");

  net.reconnectAttempts[peerId] = attempt + 1;
  if (auto pending = net.reconnectWorkItems.find(peerId); pending != net.reconnectWorkItems.end())
    pending->second.cancel();

  debugLog("Scheduling reconnect to " + peerId + " in " + wholeSeconds(*delay) + "s (attempt " +
           std::to_string(attempt + 1) + ").");
  net.reconnectWorkItems[peerId] =
      ports_.loop.after(*delay, weakly([this, peerId, firstDrop, known = endpoint->second] {
        if (!isRunning.get()) return;
        if (net.connections.contains(peerId)) {
          clearReconnect(peerId);
          return;
        }
        if (ReconnectPolicy::mayRedial(peerId, deviceId, ports_.loop.now() - firstDrop)) {
          connect(known, peerId, true);
        } else {
          debugLog("Reconnect: deferring dial to " + peerId + " (lower-UUID grace).");
        }
        scheduleReconnect(peerId);
      }));
}

void ShareManager::clearReconnect(const std::string& peerId) {
  if (auto pending = net.reconnectWorkItems.find(peerId); pending != net.reconnectWorkItems.end()) {
    pending->second.cancel();
    net.reconnectWorkItems.erase(pending);
  }
  net.reconnectAttempts.erase(peerId);
  net.reconnectDeadlines.erase(peerId);
}

void ShareManager::cancelAllReconnects() {
  for (auto& [peerId, task] : net.reconnectWorkItems)
    task.cancel();
  net.reconnectWorkItems.clear();
  net.reconnectAttempts.clear();
  net.reconnectDeadlines.clear();
}

}  // namespace lumivane
