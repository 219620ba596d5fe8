#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/trust/PeerConfirmation.hpp"
#include "engine/Published.hpp"

namespace lumivane {

// Certificate pins and the user's decisions on peers not trusted yet. The fingerprint each
// connection presented lives in its record of the connection table.
struct TrustState {
  struct Properties {
    Published<std::vector<PeerConfirmation>> pendingConfirmations;
    // Peers that speak an older passphrase protocol, by fingerprint, with the name shown.
    Published<std::map<std::string, std::string>> peersNeedingRebuild;
  } published;

  std::map<std::string, std::string> peerFingerprints;
  std::set<std::string> peersAwaitingConfirmation;
  bool confirmationWindowShown = false;
  // Whether the rebuild list refused a certificate for being full; logged once per run.
  bool rebuildListFullLogged = false;
};

}  // namespace lumivane
