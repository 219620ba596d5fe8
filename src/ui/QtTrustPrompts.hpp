#pragma once

#include <QPointer>
#include <functional>

#include "ports/EventLoop.hpp"
#include "ports/TrustPrompts.hpp"
#include "ui/EngineBridge.hpp"
#include "ui/SecurityPrompt.hpp"
#include "ui/TrustWindow.hpp"

namespace lumivane::ui {

// The trust prompts as Qt windows. The engine takes its ports when it is made, so this
// adapter exists first and learns the engine's bridge afterwards (attach); a trust window
// asked for before then comes up at attach.
class QtTrustPrompts final : public TrustPrompts {
 public:
  // `loop` is the engine's: it times the arming of the Trust button.
  explicit QtTrustPrompts(EventLoop& loop);
  ~QtTrustPrompts() override;
  QtTrustPrompts(const QtTrustPrompts&) = delete;
  QtTrustPrompts& operator=(const QtTrustPrompts&) = delete;

  void attach(EngineBridge& bridge);

  void showTrustWindow() override;
  void closeTrustWindow() override;
  bool showFirstRunSecurityPrompt(std::function<void(SecurityPromptAnswer)> answer) override;

  // The windows up now, if any.
  TrustWindow* trustWindow() const { return trustWindow_; }
  SecurityPrompt* securityPrompt() const { return securityPrompt_; }

 private:
  EventLoop& loop_;
  QPointer<EngineBridge> bridge_;
  bool trustWindowWanted_ = false;
  QPointer<TrustWindow> trustWindow_;
  QPointer<SecurityPrompt> securityPrompt_;
};

}  // namespace lumivane::ui
