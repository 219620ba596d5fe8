#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {
constexpr double kErrorFlashDuration = 2.0;
}  // namespace

std::string ShareManager::senderHUDText() const {
  const auto& id = handoff_.controllingPeerId;
  if (id) {
    // The name the peer greeted with, as it is: never its id in place of a name.
    if (auto host = connections_.peerHostnames.find(*id); host != connections_.peerHostnames.end())
      return "Controlling " + host->second;
  }
  return "Controlling Remote Machine";
}

void ShareManager::showSenderHUD() {
  auto& h = handoff_;
  h.senderHUDLabel = senderHUDText();
  h.senderHUDShown = true;
  ports_.headsUp.showSenderIndicator(h.senderHUDLabel);
}

void ShareManager::hideSenderHUD() {
  handoff_.senderHUDShown = false;
  ports_.headsUp.hideSenderIndicator();
}

void ShareManager::flashErrorHUD(const std::string& message) {
  auto& h = handoff_;
  h.senderHUDLabel = message;
  h.senderHUDShown = true;
  ports_.headsUp.flashError(message);
  // Never cancelled: a later flash keeps this hide, so its message shows only until then.
  ports_.loop.after(kErrorFlashDuration, weakly([this] {
                      if (!handoff_.published.isControllingRemote.get()) hideSenderHUD();
                    }));
}

void ShareManager::dimDisplays() {
  auto& h = handoff_;
  if (!h.published.dimDisplayEnabled.get()) return;
  removeDimOverlays();
  h.dimOverlayCount = ports_.displays.displays().size();
  ports_.overlays.dimDisplays(h.published.dimDisplayLevel.get());
}

void ShareManager::removeDimOverlays() {
  handoff_.dimOverlayCount = 0;
  ports_.overlays.removeDimming();
}

}  // namespace lumivane
