/*
 * Dials peers found by discovery and races their candidate addresses. `connect` decides whether
 * this side dials at all, records the peer's endpoint and marks it pending, then dials a direct
 * endpoint or resolves the service first. `dialCandidates` keeps a `DialRace` in `activeDials`:
 * attempts start one after another, and a deadline timer ends the race. Each attempt's state
 * handler either wins the race or counts itself as finished. Every path that settles a race clears
 * the peer from both `activeDials` and `pendingConnections`, and a lost race ends in
 * `scheduleReconnect`. The interface helpers read the system's interface address list.
 */
#include <algorithm>

#include "core/common/IpAddress.hpp"
#include "core/discovery/DialCandidateRanking.hpp"
#include "core/discovery/DialGuard.hpp"
#include "core/discovery/DialRacePlan.hpp"
#include "core/discovery/InterfaceDisplayName.hpp"
#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane {

namespace {

std::string joinedTexts(const std::vector<Endpoint>& endpoints) {
  std::string out;
  for (const auto& endpoint : endpoints) {
    if (!out.empty()) out += ", ";
    out += endpoint.text();
  }
  return out;
}

}  // namespace

void ShareManager::connect(const Endpoint& endpoint, const std::string& peerId, bool isReconnect) {
  // When a peer's endpoint changes, its entry leaves `skipLogged`, so the skip message is logged
  // again.
  auto known = discovery_.knownEndpoints.find(peerId);
  if (known != discovery_.knownEndpoints.end() && known->second != endpoint)
    discovery_.skipLogged.erase(peerId);
  discovery_.knownEndpoints.insert_or_assign(peerId, endpoint);
  // A reconnect always dials, whatever the guard says about which side should initiate.
  if (!isReconnect && !DialGuard::dialsOnDiscovery(peerId, identity_.deviceId)) {
    // Every browse delivery names every peer again; say it once per peer and change.
    if (discovery_.skipLogged.insert(peerId).second)
      debugLog("Skipping outgoing connection to " + peerId +
               " \u2014 they have the higher ID, they will initiate.");
    return;
  }
  // No dial starts if the peer is already connected, a dial to it is in flight, or there is no TLS
  // identity to present.
  if (connections_.contains(peerId) || discovery_.pendingConnections.contains(peerId) ||
      identity_.published.tlsIdentityUnavailable.get())
    return;

  debugLog("Attempting connection to " + peerId + (isReconnect ? " (reconnect)" : "") + "...");
  // The peer is marked pending before resolving, so a browse delivery that arrives during
  // resolution returns at the check above.
  discovery_.pendingConnections.insert(peerId);

  if (!endpoint.isService()) {
    dialCandidates({endpoint}, peerId, DialRacePlan::fallbackTimeout);
    return;
  }

  auto local = localDialAddresses();
  ports_.discovery.resolve(
      {endpoint.serviceName, endpoint.serviceType, endpoint.serviceDomain},
      DialRacePlan::resolveTimeout,
      [this, alive = std::weak_ptr<int>(alive_), endpoint, peerId,
       local = std::move(local)](std::optional<Discovery::Resolution> answer) {
        // `alive_` is held only weakly, so the callback does nothing once the manager is gone.
        if (!alive.lock()) return;
        // Resolution takes time, so this re-checks: the engine may have stopped, the dial may have
        // been settled, or the peer may have connected in the meantime.
        if (!lifecycle_.published.isRunning.get() ||
            !discovery_.pendingConnections.contains(peerId) || connections_.contains(peerId))
          return;
        auto candidates = dialEndpoints(answer, local);
        if (!candidates.empty()) {
          debugLog("Dial " + peerId + ": ranked candidates " + joinedTexts(candidates) +
                   " (#204).");
          dialCandidates(candidates, peerId, DialRacePlan::rankedTimeout);
        } else {
          // The transport cannot resolve a service by itself here, so this race fails and
          // hands the peer to the reconnection schedule, which resolves afresh.
          debugLog("Dial " + peerId +
                   ": no usable address resolved \u2014 falling back to the DNS-SD endpoint.");
          dialCandidates({endpoint}, peerId, DialRacePlan::fallbackTimeout);
        }
      });
}

// Takes the ranked addresses and splits off any '%' suffix. For example, "fe80::1%en0" becomes
// host "fe80::1", with "en0" passed as the third argument to `Endpoint::hostPort`. No resolution
// gives an empty list.
std::vector<Endpoint> ShareManager::dialEndpoints(
    const std::optional<Discovery::Resolution>& resolution,
    const std::vector<DialCandidateRanking::LocalAddress>& local) {
  if (!resolution) return {};
  std::vector<Endpoint> endpoints;
  for (const auto& text :
       DialCandidateRanking::dialableAddresses(resolution->addresses, resolution->port, local)) {
    const auto percent = text.find('%');
    if (percent == std::string::npos) {
      endpoints.push_back(Endpoint::hostPort(text, resolution->port));
    } else {
      endpoints.push_back(
          Endpoint::hostPort(text.substr(0, percent), resolution->port, text.substr(percent + 1)));
    }
  }
  return endpoints;
}

void ShareManager::dialCandidates(const std::vector<Endpoint>& candidates,
                                  const std::string& peerId, double timeout) {
  // A stopped engine or an existing connection ends the dial here and clears its bookkeeping.
  if (!lifecycle_.published.isRunning.get() || connections_.contains(peerId)) {
    discovery_.pendingConnections.erase(peerId);
    discovery_.activeDials.erase(peerId);
    return;
  }
  // With no candidates there is nothing to race, so the peer goes straight to the reconnection
  // schedule.
  if (candidates.empty()) {
    discovery_.pendingConnections.erase(peerId);
    scheduleReconnect(peerId);
    return;
  }
  if (auto old = discovery_.activeDials.find(peerId); old != discovery_.activeDials.end()) {
    auto previous = old->second;
    previous->settled = true;
    for (const auto& attempt : previous->attempts)
      cancelConnection(attempt);
  }

  auto race = std::make_shared<DialRace>();
  race->total = candidates.size();
  discovery_.activeDials[peerId] = race;
  std::weak_ptr<DialRace> weakRace = race;

  // True only while this race is still the peer's entry in `activeDials` and is unsettled. This
  // turns the start timers and the deadline timer of a replaced or finished race into no-ops.
  auto isCurrent = [this, peerId, weakRace] {
    auto race = weakRace.lock();
    auto it = discovery_.activeDials.find(peerId);
    return race && it != discovery_.activeDials.end() && it->second == race && !race->settled;
  };

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // `DialRacePlan::startDelay(i)` staggers the starts, so later candidates begin only if the
    // race is still open.
    ports_.loop.after(DialRacePlan::startDelay(i),
                      weakly([this, isCurrent, peerId, weakRace, endpoint = candidates[i], i] {
                        if (!lifecycle_.published.isRunning.get() || !isCurrent() ||
                            connections_.contains(peerId))
                          return;
                        startDialAttempt(endpoint, peerId, i, weakRace.lock());
                      }));
  }

  // The deadline depends on both the per-race timeout and the number of candidates.
  const double deadline = DialRacePlan::deadline(timeout, candidates.size());
  ports_.loop.after(deadline, weakly([this, isCurrent, peerId, weakRace, deadline] {
                      if (!isCurrent()) return;
                      auto race = weakRace.lock();
                      debugLog("Dial " + peerId + ": no candidate answered within " +
                               std::to_string(DialRacePlan::wholeSeconds(deadline)) +
                               "s \u2014 handing to the reconnect loop (#204).");
                      // The race is settled before the attempts are cancelled, so their cancelled
                      // callbacks do not count as finished.
                      race->settled = true;
                      discovery_.activeDials.erase(peerId);
                      discovery_.pendingConnections.erase(peerId);
                      for (const auto& attempt : race->attempts)
                        cancelConnection(attempt);
                      scheduleReconnect(peerId);
                    }));
}

void ShareManager::startDialAttempt(const Endpoint& endpoint, const std::string& peerId,
                                    std::size_t index, const std::shared_ptr<DialRace>& race) {
  if (!race) return;
  const std::string label =
      "candidate " + std::to_string(index + 1) + "/" + std::to_string(race->total);
  debugLog("Dialing " + peerId + " " + label + ": " + endpoint.text());

  auto connection =
      ports_.network.connect(endpoint, TLSIdentity::makeTLSOptions(identity_.localIdentity));
  // When `connect` returns no connection, the attempt counts as finished at once, so the race can
  // still end once every candidate has failed.
  if (!connection) {
    noteAttemptFinished(peerId, race);
    return;
  }
  // Attempts are recorded so that the winner and the deadline can cancel the others.
  race->attempts.push_back(connection);

  std::weak_ptr<DialRace> weakRace = race;
  std::weak_ptr<Connection> weakConnection = connection;
  // The handler holds the connection and the race only weakly, so a handler stored on the
  // connection keeps neither alive.
  connection->setStateHandler([this, alive = std::weak_ptr<int>(alive_), peerId, label, weakRace,
                               weakConnection](const ConnectionState& state) {
    if (!alive.lock()) return;
    auto connection = weakConnection.lock();
    auto race = weakRace.lock();
    if (!connection) return;
    debugLog("Connection to " + peerId + " state: " + state.text());
    using Stage = ConnectionState::Stage;
    switch (state.stage) {
      case Stage::waiting:
        if (state.error)
          debugLog("Connection to " + peerId + " " + label + " WAITING: " + state.error->text());
        break;
      case Stage::failed:
        debugLog("Connection to " + peerId + " " + label +
                 " failed: " + (state.error ? state.error->text() : std::string("unknown error")));
        // Failed and cancelled attempts are both cleaned up and counted. Counting does nothing
        // once the race is settled.
        cleanupConnectionOwning(connection);
        noteAttemptFinished(peerId, race);
        break;
      case Stage::cancelled:
        cleanupConnectionOwning(connection);
        noteAttemptFinished(peerId, race);
        break;
      case Stage::ready: {
        auto it = discovery_.activeDials.find(peerId);
        // A ready connection from a stale, replaced or settled race is cancelled rather than used.
        if (!race || it == discovery_.activeDials.end() || it->second != race || race->settled) {
          cancelConnection(connection);
          break;
        }
        // The steps run in this order: settle, drop the bookkeeping, cancel the losers, then set
        // up the winner. The losers' cancellations therefore find the race settled.
        race->settled = true;
        discovery_.activeDials.erase(it);
        discovery_.pendingConnections.erase(peerId);
        debugLog("Dial " + peerId + ": " + label + " won the race.");
        for (const auto& attempt : race->attempts)
          if (attempt != connection) cancelConnection(attempt);
        setupConnection(connection, peerId, false);
        break;
      }
      case Stage::setup:
      case Stage::preparing:
        break;
    }
  });
  connection->start();
}

void ShareManager::noteAttemptFinished(const std::string& peerId,
                                       const std::shared_ptr<DialRace>& race) {
  if (!race) return;
  auto it = discovery_.activeDials.find(peerId);
  if (it == discovery_.activeDials.end() || it->second != race || race->settled) return;
  race->finished += 1;
  // The race ends only on the last count: with three candidates, the third finished attempt
  // settles it and hands the peer to reconnection.
  if (race->finished < race->total) return;
  race->settled = true;
  discovery_.activeDials.erase(it);
  discovery_.pendingConnections.erase(peerId);
  debugLog("Dial " + peerId + ": all " + std::to_string(race->total) +
           " candidates failed \u2014 handing to the reconnect loop (#204).");
  scheduleReconnect(peerId);
}

std::vector<DialCandidateRanking::LocalAddress> ShareManager::localDialAddresses() const {
  std::vector<DialCandidateRanking::LocalAddress> out;
  for (const auto& entry : ports_.system.interfaceAddresses())
    if (entry.isUp) out.push_back({entry.name, entry.address, entry.prefixLength});
  return out;
}

std::vector<ShareManager::InterfaceInfo> ShareManager::activeInterfaces() const {
  std::vector<InterfaceInfo> out;
  for (const auto& entry : ports_.system.interfaceAddresses())
    out.push_back({entry.name, entry.address});
  return out;
}

std::vector<std::pair<std::string, std::string>> ShareManager::networkInterfaces() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : ports_.system.interfaceAddresses())
    out.emplace_back(entry.name, entry.address);
  return out;
}

std::vector<std::pair<std::string, std::string>> ShareManager::availableInterfaces() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, address] : networkInterfaces()) {
    auto known = std::find_if(out.begin(), out.end(),
                              [&name = name](const auto& e) { return e.first == name; });
    const bool isV4 = address.find(':') == std::string::npos;
    if (known == out.end())
      out.emplace_back(name, address);
    else if (isV4 && known->second.find(':') != std::string::npos)
      known->second = address;
  }
  return out;
}

std::map<std::string, std::string> ShareManager::localizedInterfaceNames() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, address] : networkInterfaces())
    if (auto friendly = InterfaceDisplayName::friendlyName(name)) out.emplace(name, *friendly);
  return out;
}

// Names the interface whose address equals the connection's local address. Both sides drop any '%'
// suffix before parsing.
std::optional<std::string> ShareManager::localInterfaceName(
    const std::shared_ptr<Connection>& connection) {
  if (!connection) return std::nullopt;
  const Endpoint local = connection->localEndpoint();
  // A service endpoint or an empty host has no address to match.
  if (local.isService() || local.host.empty()) return std::nullopt;
  // Addresses are compared as values, so that two spellings of one IPv6 address match.
  const auto host = IpAddress::parse(local.host.substr(0, local.host.find('%')));
  if (!host) return std::nullopt;
  for (const auto& [name, address] : networkInterfaces()) {
    auto candidate = IpAddress::parse(address.substr(0, address.find('%')));
    if (candidate && *candidate == *host) return name;
  }
  return std::nullopt;
}

}  // namespace lumivane
