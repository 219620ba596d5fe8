#include "core/discovery/PeerDiscovery.hpp"
#include "engine/ShareManager.hpp"

#include <utility>

namespace lumivane {

namespace {

// A burst of browse changes (a host advertising hundreds of instances, a network coming up)
// is handled as one result set this long after its first change.
constexpr double kBrowseCoalesceSeconds = 0.1;

}  // namespace

void ShareManager::startBrowsing() {
  discovery_.browser = ports_.discovery.browse(
      SERVICE_TYPE,
      [this, alive = std::weak_ptr<int>(alive_)](const std::vector<Discovery::Result>& results) {
        if (!alive.lock()) return;
        discovery_.latestResults = results;
        if (discovery_.browseDelivery.isActive()) return;
        discovery_.browseDelivery =
            ports_.loop.after(kBrowseCoalesceSeconds, weakly([this] {
                                if (!discovery_.browser) return;
                                handleBrowseResults(std::exchange(discovery_.latestResults, {}));
                              }));
      });
}

void ShareManager::stopBrowsing() {
  if (discovery_.browser) discovery_.browser->cancel();
  discovery_.browser.reset();
  discovery_.browseDelivery.cancel();
  discovery_.latestResults.clear();
  discovery_.skipLogged.clear();
  discovery_.published.peers.set({});
}

void ShareManager::handleBrowseResults(const std::vector<Discovery::Result>& results) {
  // The handler may be replaced while we dial; work on our own copy of the set.
  const std::vector<Discovery::Result> current = results;

  std::vector<std::string> shown;
  std::vector<PeerDiscovery::Sighting> sightings;
  for (const auto& result : current) {
    shown.push_back(result.service.description());
    sightings.push_back({result.service.name, result.interfaces});
  }
  discovery_.published.peers.set(shown);

  auto plan = PeerDiscovery::plan(sightings, identity_.deviceId,
                                  discovery_.published.allowedNetworkInterfaces.get());
  discovery_.advertisedPeerIds = std::move(plan.advertisedPeerIds);
  forgetPeersNoLongerAround();
  for (const auto& dial : plan.dial) {
    const auto& service = current[dial.index].service;
    connect(Endpoint::service(service.name, service.type, service.domain), dial.peerId, false);
  }
}

void ShareManager::forgetPeersNoLongerAround() {
  const auto stillAround = [this](const std::string& id) {
    return discovery_.advertisedPeerIds.contains(id) || trust_.peerFingerprints.contains(id) ||
           connections_.contains(id) || discovery_.pendingConnections.contains(id);
  };
  // Every instance name ever browsed would otherwise keep an endpoint and a reconnection
  // schedule; one host rotating names could make hundreds.
  for (auto known = discovery_.knownEndpoints.begin(); known != discovery_.knownEndpoints.end();) {
    if (stillAround(known->first)) {
      ++known;
      continue;
    }
    clearReconnect(known->first);
    known = discovery_.knownEndpoints.erase(known);
  }
  std::erase_if(discovery_.skipLogged, [this](const std::string& id) {
    return !discovery_.advertisedPeerIds.contains(id);
  });
}

void ShareManager::setAllowedNetworkInterfaces(std::set<std::string> names) {
  discovery_.published.allowedNetworkInterfaces.set(std::move(names));
}

}  // namespace lumivane
