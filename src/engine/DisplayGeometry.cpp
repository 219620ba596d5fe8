/*
 * Turns the local display frames into cached bounds and a screen list, and re-advertises them to
 * peers only when they change. A change is detected by comparing a signature of the box size and
 * the screen message with the last one advertised. Incoming display sizes and screen lists from
 * peers are held until the peer is trusted. They are then stored in published maps keyed by
 * connection key.
 */
#include "core/layout/DisplayGeometry.hpp"

#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::updateScreenBounds() {
  std::vector<Rect> frames;
  for (const auto& display : ports_.displays.displays())
    frames.push_back(display.frame);
  // The port already delivers frames with the primary display's top-left corner as origin
  // and y downward, so no flip is needed here.
  const auto bounds = DisplayGeometry::measure(frames);
  geometry_.cachedMinX = bounds.minX;
  geometry_.cachedMaxX = bounds.maxX;
  geometry_.cachedMinY = bounds.minY;
  geometry_.cachedMaxY = bounds.maxY;
  geometry_.cachedScreenRects = bounds.screenRects;
  debugLog(DisplayGeometry::boundsLogLine(bounds));
  debugLog(DisplayGeometry::localScreensLogLine(bounds.screenRects));
  // This runs after the cache is updated, so the edge-peer map is reconciled against the new
  // bounds.
  reconcileEdgePeerMap("screen bounds");
}

std::string ShareManager::displayScreensMessage() const {
  return Wire::DisplayScreens::fromRects(geometry_.cachedScreenRects).build();
}

void ShareManager::readvertiseDisplayGeometryIfChanged() {
  geometry_.displayChangeDebounce = Timer();
  const auto box = LayoutSupport::boxSize(*this);
  // A box smaller than 1×1 advertises nothing and leaves the stored signature unchanged.
  if (box.w < 1 || box.h < 1) return;
  const std::string screens = displayScreensMessage();
  std::string signature = DisplayGeometry::signature(box, screens);
  // The signature is recorded before the peer check. So a change noticed while no peers are
  // connected is not broadcast by a later call that sees the same geometry.
  if (signature == geometry_.lastAdvertisedGeometry) return;
  geometry_.lastAdvertisedGeometry = std::move(signature);

  const std::string size = std::to_string(box.w) + "x" + std::to_string(box.h);
  if (lifecycle_.published.isRunning.get() && !connections_.table.empty()) {
    debugLog("Display configuration changed: " + size + ", " +
             std::to_string(geometry_.cachedScreenRects.size()) +
             " screen(s) - re-advertising to " + std::to_string(connections_.table.size()) +
             " peer(s) (#242).");
    // Peers get the size first, then the screen list, then a topology sync.
    broadcast(Wire::DisplayInfo{box.w, box.h}.build());
    broadcast(screens);
    sendTopologySync();
  } else {
    debugLog("Display configuration changed: " + size + " - no connected peers to notify (#242).");
  }
}

void ShareManager::handleDisplayInfo(const std::string& key, const Wire::DisplayInfo& info) {
  // When `holdUntilTrusted` returns true, the message is not applied now.
  if (holdUntilTrusted(key, info)) return;
  // The map is copied, changed and set back whole, so the published value changes in one step.
  auto sizes = geometry_.published.peerDisplaySizes.get();
  sizes[key] = Size{static_cast<double>(info.width), static_cast<double>(info.height)};
  geometry_.published.peerDisplaySizes.set(std::move(sizes));
  // These hold the size from whichever peer sent last.
  geometry_.published.remoteDisplayW.set(info.width);
  geometry_.published.remoteDisplayH.set(info.height);
  debugLog("Remote display " + key + ": " + std::to_string(info.width) + "\u00d7" +
           std::to_string(info.height));
}

void ShareManager::handleDisplayScreens(const std::string& key, const Wire::DisplayScreens& screens,
                                        std::string_view listAsReceived) {
  if (holdUntilTrusted(key, HeldLayoutMessages::Screens{screens, std::string(listAsReceived)}))
    return;
  std::vector<Rect> rects;
  for (const auto& s : screens.screens)
    rects.push_back(Rect{static_cast<double>(s.x), static_cast<double>(s.y),
                         static_cast<double>(s.w), static_cast<double>(s.h)});
  // An empty screen list is ignored, and the peer's previous layout stays in place.
  if (rects.empty()) return;
  const std::size_t count = rects.size();
  auto layouts = geometry_.published.peerScreenLayouts.get();
  layouts[key] = std::move(rects);
  geometry_.published.peerScreenLayouts.set(std::move(layouts));
  debugLog("Remote screens " + key + " (" + std::to_string(count) +
           "): " + std::string(listAsReceived));
}

void ShareManager::setDisplayAlignmentOffset(double offset) {
  geometry_.published.displayAlignmentOffset.set(offset);
}

}  // namespace lumivane
