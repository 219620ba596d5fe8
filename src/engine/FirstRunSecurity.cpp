#include <utility>

#include "core/common/Text.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

bool ShareManager::presentFirstRunSecurityPromptIfNeeded() {
  auto& p = passphrase_;
  if (ports_.settings.boolValue(SettingsKeys::securityChoiceResolved, false)) return false;
  // One prompt answers every start asked for while it is up.
  if (p.securityPromptOpen) {
    p.startAwaitsSecurityChoice = true;
    return true;
  }
  // The passphrase in force may still be on its way from the store: asking for one now would
  // ask for what is already set.
  if (p.published.pskEnabled.get() && !p.loaded) {
    if (!p.startAwaitsSecurityChoice)
      debugLog(
          "First-run security: waiting for the password store to tell whether a passphrase is "
          "set before sharing starts.");
    p.startAwaitsSecurityChoice = true;
    return true;
  }
  if (!isUnprotected()) {
    markSecurityChoiceResolved();
    return false;
  }
  auto answer = [this, alive = std::weak_ptr<int>(alive_)](SecurityPromptAnswer given) {
    if (alive.lock()) resolveFirstRunSecurityChoice(given);
  };
  // Nobody can answer where there is no desktop: the adapter says where a passphrase is set,
  // sharing starts unprotected, and the choice stays open for the next start.
  if (!ports_.trustPrompts.showFirstRunSecurityPrompt(std::move(answer))) return false;
  p.securityPromptOpen = true;
  p.startAwaitsSecurityChoice = true;
  return true;
}

void ShareManager::resolveFirstRunSecurityChoice(const SecurityPromptAnswer& answer) {
  passphrase_.securityPromptOpen = false;
  // The prompt's secret field may have left the keyboard held by this process.
  ports_.inputCapture.drainOwnKeyboardHold();
  switch (answer.choice) {
    case SecurityPromptAnswer::Choice::enablePassphrase: {
      std::string passphrase = Text::trimmed(answer.passphrase);
      if (passphrase.empty()) {
        debugLog(
            "First-run security (#140): Enable clicked with empty field \u2014 left "
            "unprotected.");
        break;
      }
      setPskPassphrase(std::move(passphrase));
      setPskEnabled(true);
      debugLog("First-run security (#140): passphrase enabled.");
      break;
    }
    case SecurityPromptAnswer::Choice::skip:
      debugLog("First-run security (#140): user skipped \u2014 running unprotected.");
      break;
  }
  markSecurityChoiceResolved();
  resumeStartAfterSecurityChoice();
}

void ShareManager::markSecurityChoiceResolved() {
  ports_.settings.set(SettingsKeys::securityChoiceResolved, true);
  // Announced, so that the menu's warning rows and icon are drawn again.
  passphrase_.published.securityChoiceResolved.set(true);
}

void ShareManager::resumeStartAfterSecurityChoice() {
  // A stop while the start waited called it off.
  if (!std::exchange(passphrase_.startAwaitsSecurityChoice, false)) return;
  if (presentFirstRunSecurityPromptIfNeeded()) return;
  startServices();
}

}  // namespace lumivane
