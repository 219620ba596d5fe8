#pragma once

#include <functional>
#include <string>

#include "ports/Desktop.hpp"

namespace lumivane::app {

// The desktop until the windows exist: nothing is drawn, so a request for trust is pointed at
// `lumivane ctl`, where it can be answered.
class HeadlessDesktop final : public Desktop {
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

 private:
  std::function<void(const std::string&)> log_;
  bool shown_ = false;
};

}  // namespace lumivane::app
