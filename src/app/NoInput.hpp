#pragma once

#include <optional>
#include <vector>

#include "ports/InputCapture.hpp"
#include "ports/InputInjection.hpp"

namespace lumivane::app {

// Input until the desktop's backend exists: no filter can be installed, so the engine runs
// without one (and retries), and nothing is posted.
class UnavailableInputCapture final : public InputCapture {
 public:
  Availability availability(bool) override { return {false, "input capture unavailable"}; }
  bool install(Filter) override { return false; }
  void reenable() override {}
  void remove() override {}
  bool installed() const override { return false; }
  KeyboardBlock keyboardCapture() const override { return {}; }
  Drain drainOwnKeyboardHold() override { return {}; }
  std::vector<FilterInfo> filters() const override { return {}; }
};

class NoInputInjection final : public InputInjection {
 public:
  void postMouse(const Mouse&) override {}
  void postKey(std::uint16_t, bool, std::uint64_t) override {}
  void postModifiers(std::uint64_t) override {}
  void postScroll(std::int32_t, std::int32_t, std::uint64_t) override {}
  void warp(Point) override {}
  std::optional<Point> cursorLocation() const override { return std::nullopt; }
  void hideCursor() override {}
  void showCursor() override {}
  void setCursorCoupled(bool) override {}
};

}  // namespace lumivane::app
