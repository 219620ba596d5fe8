#pragma once

#include <string>

namespace lumivane {

// One pending trust decision.
struct PeerConfirmation {
  std::string id;
  std::string name;
  std::string fingerprint;
  friend bool operator==(const PeerConfirmation&, const PeerConfirmation&) = default;
};

}  // namespace lumivane
