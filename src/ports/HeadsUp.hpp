#pragma once

#include <string>

namespace lumivane {

// The small windows of a session that never take focus or a click: the indicator on the
// controlling machine naming the peer (also used by the error flash), and the banner on a
// controlled machine whose controller's keyboard capture is blocked. The engine decides every
// text and when each window shows and hides; the adapter only draws and places them.
class HeadsUp {
 public:
  virtual ~HeadsUp() = default;

  // Shows the indicator with `text` as its main line, top centre of the primary display.
  virtual void showSenderIndicator(const std::string& text) = 0;
  virtual void hideSenderIndicator() = 0;
  // Shows `message` in the same indicator window; the engine hides it again.
  virtual void flashError(const std::string& message) = 0;
  // Shows the banner with `text`, near the top of the display under the pointer.
  virtual void showInputDegradedBanner(const std::string& text) = 0;
  virtual void hideInputDegradedBanner() = 0;
};

}  // namespace lumivane
