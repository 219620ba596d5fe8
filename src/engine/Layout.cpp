/*
 * Holds the naming and canvas helpers shared by the layout code, and the engine's layout queries:
 * whether topology routing is active, and which connected peer lies beyond an edge at a point. It
 * also prunes edgePeerMap entries that contradict the topology. The setters at the end only store
 * values in the published layout properties.
 */
#include <algorithm>

#include "core/common/Text.hpp"
#include "core/layout/FacingEdge.hpp"
#include "core/layout/TopologyRouting.hpp"
#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace LayoutSupport {

// Short ids are the first 8 characters of the id, as Text::prefix takes them.
std::string idPrefix(std::string_view id) {
  return std::string(Text::prefix(id, 8));
}

// A peer's greeted hostname when known; shortName falls back to the id prefix and fullName to the
// whole id.
std::string shortName(const ShareManager& engine, const std::string& id) {
  auto host = engine.peerHostnames().find(id);
  return host != engine.peerHostnames().end() ? host->second : idPrefix(id);
}

std::string fullName(const ShareManager& engine, const std::string& id) {
  auto host = engine.peerHostnames().find(id);
  return host != engine.peerHostnames().end() ? host->second : id;
}

DisplayGeometry::BoxSize boxSize(const ShareManager& engine) {
  const auto& g = engine.localGeometry();
  auto box = DisplayGeometry::boxSize(g.cachedMinX, g.cachedMaxX, g.cachedMinY, g.cachedMaxY);
  // Without displays the box is inverted; its "size" would be a huge negative number.
  return {std::max<std::int64_t>(box.w, 0), std::max<std::int64_t>(box.h, 0)};
}

// The local display box placed at this machine's canvas origin. Its size comes from the cached
// span, which can be negative when there are no displays.
Rect canvasRect(const ShareManager& engine) {
  const auto& g = engine.localGeometry();
  return Rect{static_cast<double>(engine.view().layout.myCanvasX.get()),
              static_cast<double>(engine.view().layout.myCanvasY.get()),
              g.cachedMaxX - g.cachedMinX, g.cachedMaxY - g.cachedMinY};
}

// True when this copy's own device id is among the removed peers.
bool selfTombstoned(const ShareManager& engine) {
  return engine.view().layout.removedPeers.get().contains(engine.deviceId());
}

}  // namespace LayoutSupport

bool ShareManager::topologyActive() const {
  return TopologyRouting::topologyActive(layout_.published.topologyConfigured.get(),
                                         layout_.published.peerTopology.get(),
                                         connections_.published.connectedPeerIds.get());
}

std::optional<std::string> ShareManager::resolveAdjacentPeer(SelectedEdge edge, Point at) const {
  // Only connected peers that have a topology entry are candidates.
  std::vector<std::pair<std::string, TopologyEntry>> peers;
  const auto& topology = layout_.published.peerTopology.get();
  for (const auto& [key, record] : connections_.table)
    if (auto placed = topology.find(key); placed != topology.end()) peers.push_back(*placed);
  // The local point is moved into canvas space by adding the canvas origin and subtracting the
  // cached display minimum. At (100,50), with origin (2000,0) and minimum (0,0), the cursor is at
  // (2100,50).
  const Point cursor{
      at.x + static_cast<double>(layout_.published.myCanvasX.get()) - geometry_.cachedMinX,
      at.y + static_cast<double>(layout_.published.myCanvasY.get()) - geometry_.cachedMinY};
  return lumivane::resolveAdjacentPeer(cursor, edge, LayoutSupport::canvasRect(*this), peers,
                                       adjThreshold);
}

void ShareManager::reconcileEdgePeerMap(const std::string& reason) {
  const Rect mine = LayoutSupport::canvasRect(*this);
  // An empty local box, including the negative spans of a machine without displays, skips
  // reconciliation; the negated form also rejects NaN.
  if (!(mine.w > 0) || !(mine.h > 0)) return;
  auto kept = reconciledEdgePeerMap(layout_.published.edgePeerMap.get(), mine,
                                    layout_.published.peerTopology.get());
  // An unchanged map is not set again, so observers see no change.
  if (kept == layout_.published.edgePeerMap.get()) return;
  // Logs each entry that was removed, or now points to another peer, before the pruned map is
  // published.
  for (const auto& [edge, id] : layout_.published.edgePeerMap.get()) {
    auto still = kept.find(edge);
    if (still != kept.end() && still->second == id) continue;
    debugLog("edgePeerMap reconciled (#181, " + reason + "): dropped " +
             std::string(rawValue(edge)) + " \u2192 " + LayoutSupport::shortName(*this, id) +
             " \u2014 contradicts topology facing.");
  }
  layout_.published.edgePeerMap.set(std::move(kept));
}

bool ShareManager::hasUnassignedPeers() const {
  return TopologyRouting::hasUnassignedPeers(
      connections_.published.connectedPeerIds.get(), layout_.published.edgePeerMap.get(),
      layout_.published.topologyConfigured.get(), layout_.published.peerTopology.get());
}

void ShareManager::setSelectedEdge(SelectedEdge edge) {
  layout_.published.selectedEdge.set(edge);
}

void ShareManager::setEdgePeerMap(std::map<SelectedEdge, std::string> map) {
  layout_.published.edgePeerMap.set(std::move(map));
}

void ShareManager::setShowLayoutEditorRequest(bool requested) {
  layout_.published.showLayoutEditorRequest.set(requested);
}

void ShareManager::setLayoutSheetOpen(bool open) {
  layout_.published.layoutSheetOpen.set(open);
}

}  // namespace lumivane
