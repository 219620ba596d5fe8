#include "ui/QtTrustPrompts.hpp"

#include <utility>

namespace lumivane::ui {

QtTrustPrompts::QtTrustPrompts(EventLoop& loop) : loop_(loop) {}

QtTrustPrompts::~QtTrustPrompts() {
  delete trustWindow_;
  delete securityPrompt_;
}

void QtTrustPrompts::attach(EngineBridge& bridge) {
  bridge_ = &bridge;
  if (trustWindowWanted_) showTrustWindow();
}

void QtTrustPrompts::showTrustWindow() {
  trustWindowWanted_ = true;
  if (!bridge_) return;
  if (!trustWindow_) trustWindow_ = new TrustWindow(*bridge_, loop_);
  trustWindow_->present();
}

void QtTrustPrompts::closeTrustWindow() {
  trustWindowWanted_ = false;
  if (!trustWindow_) return;
  trustWindow_->dismiss();
  // Later: the engine may be closing it from inside one of its buttons.
  trustWindow_->deleteLater();
  trustWindow_ = nullptr;
}

bool QtTrustPrompts::showFirstRunSecurityPrompt(std::function<void(SecurityPromptAnswer)> answer) {
  // Once answered, the prompt goes by itself.
  auto* prompt = new SecurityPrompt(std::move(answer));
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  securityPrompt_ = prompt;
  prompt->present();
  return true;
}

}  // namespace lumivane::ui
