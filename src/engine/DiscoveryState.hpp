#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Published.hpp"
#include "ports/Discovery.hpp"
#include "ports/EventLoop.hpp"
#include "ports/Network.hpp"

namespace lumivane {

// One dial in progress: its attempts race, and the first to become ready wins.
struct DialRace {
  std::size_t total = 0;
  std::vector<std::shared_ptr<Connection>> attempts;
  std::size_t finished = 0;
  bool settled = false;
};

// Finding peers on the network and dialling them.
struct DiscoveryState {
  struct Properties {
    // The browse results as the menu lists them.
    Published<std::vector<std::string>> peers;
    Published<std::set<std::string>> allowedNetworkInterfaces;
  } published;

  std::shared_ptr<Browser> browser;
  std::set<std::string> pendingConnections;
  std::map<std::string, Endpoint> knownEndpoints;
  std::map<std::string, std::shared_ptr<DialRace>> activeDials;
  std::set<std::string> advertisedPeerIds;
  // The browser's latest result set, handled once per burst of changes.
  std::vector<Discovery::Result> latestResults;
  Timer browseDelivery;
  // Peers whose "they will initiate" skip has been logged, until they leave the results or
  // change their endpoint.
  std::set<std::string> skipLogged;
};

}  // namespace lumivane
