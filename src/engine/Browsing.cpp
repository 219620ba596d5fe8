#include "core/discovery/PeerDiscovery.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::startBrowsing() {
  discovery_.browser = ports_.discovery.browse(
      SERVICE_TYPE,
      [this, alive = std::weak_ptr<int>(alive_)](const std::vector<Discovery::Result>& results) {
        if (alive.lock()) handleBrowseResults(results);
      });
}

void ShareManager::stopBrowsing() {
  if (discovery_.browser) discovery_.browser->cancel();
  discovery_.browser.reset();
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
  for (const auto& dial : plan.dial) {
    const auto& service = current[dial.index].service;
    connect(Endpoint::service(service.name, service.type, service.domain), dial.peerId, false);
  }
}

void ShareManager::setAllowedNetworkInterfaces(std::set<std::string> names) {
  discovery_.published.allowedNetworkInterfaces.set(std::move(names));
}

}  // namespace lumivane
