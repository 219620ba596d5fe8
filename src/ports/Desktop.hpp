#pragma once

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
};

}  // namespace lumivane
