#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ports/Focus.hpp"
#include "ports/HeadsUp.hpp"
#include "ports/Overlays.hpp"
#include "ports/TrustPrompts.hpp"

namespace lumivane::app {

// The desktop until the windows exist: nothing is drawn, so a request for trust is pointed at
// `lumivane ctl`, where it can be answered. Nobody could answer a modal prompt here either, so
// the first-run passphrase prompt becomes a pointer to `lumivane ctl` and the choice stays
// open until a passphrase is set.
class HeadlessDesktop final : public TrustPrompts, public HeadsUp, public Overlays, public Focus {
 public:
  explicit HeadlessDesktop(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

  void showTrustWindow() override {
    if (shown_) return;
    shown_ = true;
    log_(
        "a device awaits your trust: see 'lumivane ctl pending', then 'lumivane ctl trust <id>' "
        "or 'lumivane ctl reject <id>'.");
  }
  void closeTrustWindow() override { shown_ = false; }
  bool showFirstRunSecurityPrompt(std::function<void(SecurityPromptAnswer)>) override {
    log_(
        "no passphrase is set, so any device on the local network can connect to this computer "
        "and control it: set the same passphrase on every machine with 'lumivane ctl passphrase "
        "set'.");
    return false;
  }

  void showSenderIndicator(const std::string&) override {}
  void hideSenderIndicator() override {}
  void flashError(const std::string&) override {}
  void showInputDegradedBanner(const std::string&) override {}
  void hideInputDegradedBanner() override {}
  void dimDisplays(double) override {}
  void removeDimming() override {}
  std::optional<std::string> keyWindowTitle() const override { return std::nullopt; }
  bool hasModalWindow() const override { return false; }

 private:
  std::function<void(const std::string&)> log_;
  bool shown_ = false;
};

}  // namespace lumivane::app
