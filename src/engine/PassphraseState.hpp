#pragma once

#include <string>

#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane {

// The passphrase settings. Challenges and proofs belong to each connection's record.
struct PassphraseState {
  struct Properties {
    Published<bool> pskEnabled{false};
    Published<std::string> pskPassphrase;
  } published;

  Timer pskReconnectDebounce;
  // The passphrase the store holds as far as this copy knows: what it loaded, then what it
  // last asked the store to keep.
  std::string storedPassphrase;
  // The store is read away from the loop; until it answers, a passphrase set by the user
  // wins over what the store will say.
  bool loaded = false;
  bool setBeforeLoad = false;
};

}  // namespace lumivane
