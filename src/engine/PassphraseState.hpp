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
    // The user answered the first-run security prompt, or a passphrase was already in force
    // when it would have been shown.
    Published<bool> securityChoiceResolved{false};
  } published;

  Timer pskReconnectDebounce;
  // The passphrase the store holds as far as this copy knows: what it loaded, then what it
  // last asked the store to keep.
  std::string storedPassphrase;
  // The store is read away from the loop; until it answers, a passphrase set by the user
  // wins over what the store will say.
  bool loaded = false;
  bool setBeforeLoad = false;

  // The first-run security prompt is up; sharing starts once it is answered.
  bool securityPromptOpen = false;
  // A start waits for the prompt's answer, or for the passphrase store, before it goes on.
  bool startAwaitsSecurityChoice = false;
};

}  // namespace lumivane
