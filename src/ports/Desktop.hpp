#pragma once

#include <optional>
#include <string>

namespace lumivane {

// What the engine shows on the desktop. Only the engine decides when; the adapter draws.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // The trust window: it shows the head of the engine's pending confirmations and hands the
  // user's decision back to the engine. Opens it when it is not open, and in every case brings
  // it in front of every other window, whichever application is active.
  virtual void showTrustWindow() = 0;
  // Closes it; the next request opens a new one.
  virtual void closeTrustWindow() = 0;

  // One of our windows has keyboard focus: its title, or its kind when it has none.
  virtual std::optional<std::string> keyWindowTitle() const { return std::nullopt; }
  // One of our modal dialogs runs.
  virtual bool hasModalWindow() const { return false; }

  // The heads-up windows of a session: the indicator on the controlling machine naming the
  // peer, a short error flash, the banner on a controlled machine whose controller's keyboard
  // capture is blocked, and the dimming of the controlling machine's displays.
  virtual void showSenderIndicator(const std::string& label) { (void)label; }
  virtual void hideSenderIndicator() {}
  virtual void flashError(const std::string& message) { (void)message; }
  virtual void showInputDegradedBanner(const std::string& text) { (void)text; }
  virtual void hideInputDegradedBanner() {}
  virtual void dimDisplays(double level) { (void)level; }
  virtual void removeDimming() {}
};

}  // namespace lumivane
