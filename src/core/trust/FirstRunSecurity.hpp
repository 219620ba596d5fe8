#pragma once

namespace lumivane::FirstRunSecurity {

// The passphrase prompt appears while nothing protects this copy and the user has not chosen
// yet.
constexpr bool shouldPrompt(bool choiceResolved, bool isUnprotected) {
  return isUnprotected && !choiceResolved;
}

}  // namespace lumivane::FirstRunSecurity
