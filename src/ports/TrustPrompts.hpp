#pragma once

namespace lumivane {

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
};

}  // namespace lumivane
