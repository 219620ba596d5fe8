#pragma once

#include <string>

namespace lumivane::PskAuth {

// One outstanding passphrase challenge, salt and nonce in hexadecimal.
struct Challenge {
  std::string saltHex;
  std::string nonceHex;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

}  // namespace lumivane::PskAuth
