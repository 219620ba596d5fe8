#pragma once

#include <string>

namespace lumivane {

// The small windows of a session that never take focus or a click: the indicator on the
// controlling machine naming the peer (also used by the error flash), and the banner on a
// controlled machine whose controller's keyboard capture is blocked.
class HeadsUp {
 public:
  virtual ~HeadsUp() = default;

  virtual void showSenderIndicator(const std::string& label) = 0;
  virtual void hideSenderIndicator() = 0;
  virtual void flashError(const std::string& message) = 0;
  virtual void showInputDegradedBanner(const std::string& text) = 0;
  virtual void hideInputDegradedBanner() = 0;
};

}  // namespace lumivane
