#pragma once

#include <functional>
#include <string>

namespace lumivane {

// The user's answer to the first-run security prompt.
struct SecurityPromptAnswer {
  enum class Choice { enablePassphrase, skip };
  Choice choice = Choice::skip;
  // The passphrase field's text as it was when the user answered, untrimmed.
  std::string passphrase;
};

// The prompts through which the user decides whom to trust. Only the engine decides when; the
// adapter draws and hands the user's answer back to the engine.
class TrustPrompts {
 public:
  virtual ~TrustPrompts() = default;

  // The trust window: it shows the head of the engine's pending confirmations and hands the
  // user's decision back to the engine. Opens it when it is not open, and in every case brings
  // it in front of every other window, whichever application is active.
  virtual void showTrustWindow() = 0;
  // Closes it; the next request opens a new one.
  virtual void closeTrustWindow() = 0;

  // The first-run security prompt, which invites the user to set the shared passphrase. It
  // returns at once; `answer` runs later on the loop's thread, once, when the user has
  // answered. False where nobody could answer (no desktop): then `answer` never runs.
  virtual bool showFirstRunSecurityPrompt(std::function<void(SecurityPromptAnswer)> answer) = 0;
};

}  // namespace lumivane
