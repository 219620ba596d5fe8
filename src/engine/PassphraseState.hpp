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
};

}  // namespace lumivane
