#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/Focus.hpp"
#include "ports/HeadsUp.hpp"
#include "ports/Overlays.hpp"
#include "ports/TrustPrompts.hpp"

namespace lumivane::sim {

// Records what the engine would show.
class SimDesktop final : public TrustPrompts, public HeadsUp, public Overlays, public Focus {
 public:
  void showTrustWindow() override {
    if (!trustWindowOpen) ++trustWindowsOpened;
    trustWindowOpen = true;
    ++trustWindowRaises;
  }
  void closeTrustWindow() override {
    trustWindowOpen = false;
    ++trustWindowCloses;
  }
  bool showFirstRunSecurityPrompt(std::function<void(SecurityPromptAnswer)> answer) override {
    ++securityPromptsShown;
    if (!canAnswerPrompts) return false;
    securityPromptAnswer = std::move(answer);
    return true;
  }
  // The user answers the open first-run security prompt.
  void answerSecurityPrompt(SecurityPromptAnswer::Choice choice, std::string passphrase = {}) {
    auto answer = std::exchange(securityPromptAnswer, nullptr);
    answer({choice, std::move(passphrase)});
  }

  std::optional<std::string> keyWindowTitle() const override { return keyWindow; }
  bool hasModalWindow() const override { return modalWindow; }
  void showSenderIndicator(const std::string& label) override { senderIndicator = label; }
  void hideSenderIndicator() override { senderIndicator.reset(); }
  void flashError(const std::string& message) override {
    errorFlashes.push_back(message);
    senderIndicator = message;
  }
  void showInputDegradedBanner(const std::string& text) override { inputDegradedBanner = text; }
  void hideInputDegradedBanner() override { inputDegradedBanner.reset(); }
  void dimDisplays(double level) override { dimming.push_back(level); }
  void removeDimming() override { dimming.clear(); }

  // What the test sets: one of our windows has focus, a modal dialog runs.
  std::optional<std::string> keyWindow;
  bool modalWindow = false;
  // What is shown: the indicator's text (a session's or a flash's), every flash in order.
  std::optional<std::string> senderIndicator;
  std::vector<std::string> errorFlashes;
  std::optional<std::string> inputDegradedBanner;
  // The levels of the sets of dim overlays on screen, the lowest first: more than one entry
  // means overlays stacked on overlays.
  std::vector<double> dimming;

  bool trustWindowOpen = false;
  std::size_t trustWindowsOpened = 0;
  std::size_t trustWindowRaises = 0;
  std::size_t trustWindowCloses = 0;

  // Whether someone is at the desktop to answer a prompt; the prompt's pending answer.
  bool canAnswerPrompts = true;
  std::size_t securityPromptsShown = 0;
  std::function<void(SecurityPromptAnswer)> securityPromptAnswer;
};

}  // namespace lumivane::sim
