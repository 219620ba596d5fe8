#pragma once

#include <cstddef>

#include "ports/Desktop.hpp"

namespace lumivane::sim {

// Records what the engine would show.
class SimDesktop final : public Desktop {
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

  bool trustWindowOpen = false;
  std::size_t trustWindowsOpened = 0;
  std::size_t trustWindowRaises = 0;
  std::size_t trustWindowCloses = 0;
};

}  // namespace lumivane::sim
