/*
 * Implements the layout editor's model. The constructor seeds a private map of canvas positions
 * from the engine's topology. It moves offline ids whose host name reappears under a connected id,
 * drops removed peers and lines up connected peers that have no place. It then fixes a scale and
 * origin once, so the arrangement fits the drawing area. Queries for sizes, names, colours, hits
 * and adjacency read the engine on each call and combine it with positions_. Edits change only
 * positions_, removedIds_ and the drag and selection state until saveAndDismiss hands them to the
 * Actions callbacks.
 */
#include "engine/DisplayLayoutView.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/LayoutSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  // rfind starting at position 0 can only match at the start, so this is a prefix test.
  return text.rfind(prefix, 0) == 0;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <class Map>
const typename Map::mapped_type* lookup(const Map& map, const std::string& key) {
  auto found = map.find(key);
  return found != map.end() ? &found->second : nullptr;
}

// Whether the open intervals (lo1, hi1) and (lo2, hi2) share some length.
bool overlapStrictly(double lo1, double hi1, double lo2, double hi2) {
  // Example: (0,10) and (10,20) only touch, so 10 < 10 is false; (0,10) and (5,20) give 5 < 10,
  // true.
  return std::max(lo1, lo2) < std::min(hi1, hi2);
}

template <class T>
void watch(std::vector<std::shared_ptr<void>>& out, const Published<T>& property,
           const std::function<void()>& onChange) {
  // Wrapping each typed subscription in a shared_ptr<void> lets subscriptions to properties of
  // different types share one vector.
  out.push_back(std::make_shared<typename Published<T>::Subscription>(property.observe(onChange)));
}

}  // namespace

DisplayLayoutView::Actions DisplayLayoutView::engineActions(ShareManager& engine,
                                                            std::function<void()> dismiss) {
  // Every lambda captures the engine by reference, so the returned Actions must not be called
  // after the engine is gone.
  return Actions{
      .applyTopology =
          [&engine](const std::map<std::string, Point>& positions) {
            engine.applyTopology(positions);
          },
      .removePeers = [&engine](const std::set<std::string>& ids) { engine.removePeers(ids); },
      .broadcastTopology = [&engine] { engine.broadcastTopology(); },
      .dismiss = std::move(dismiss)};
}

DisplayLayoutView::DisplayLayoutView(const ShareManager& engine, Actions actions)
    : engine_(engine), actions_(std::move(actions)) {
  // Order matters: computeFraming bounds the entries of positions_, so positions must exist first.
  computeInitialPositions();
  computeFraming();
}

std::shared_ptr<void> DisplayLayoutView::observeEngine(std::function<void()> onChange) const {
  // The subscriptions live in one heap vector returned as an opaque handle; dropping the handle
  // drops them all. Only changes to these seven properties call onChange.
  auto subscriptions = std::make_shared<std::vector<std::shared_ptr<void>>>();
  const EngineView v = engine_.view();
  watch(*subscriptions, v.connections.connectedPeerIds, onChange);
  watch(*subscriptions, v.layout.peerTopology, onChange);
  watch(*subscriptions, v.layout.removedPeers, onChange);
  watch(*subscriptions, v.layout.myCanvasX, onChange);
  watch(*subscriptions, v.layout.myCanvasY, onChange);
  watch(*subscriptions, v.geometry.peerDisplaySizes, onChange);
  watch(*subscriptions, v.geometry.peerScreenLayouts, onChange);
  return subscriptions;
}

// ---- Initial state

void DisplayLayoutView::computeInitialPositions() {
  const EngineView v = engine_.view();
  const std::string& self = deviceId();
  const std::int64_t myX = v.layout.myCanvasX.get(), myY = v.layout.myCanvasY.get();
  const TopologyMap& topology = v.layout.peerTopology.get();
  const TopologyMap& removed = v.layout.removedPeers.get();
  const std::vector<std::string>& connected = v.connections.connectedPeerIds.get();
  const auto& hostnames = engine_.peerHostnames();

  // This machine is seeded at its own canvas coordinates; if the topology has an entry under this
  // machine's id, the loop below overwrites it.
  positions_ = {{self, Point{static_cast<double>(myX), static_cast<double>(myY)}}};
  for (const auto& [id, e] : topology)
    positions_[id] = Point{static_cast<double>(e.x), static_cast<double>(e.y)};

  // A machine that came back under a new id keeps its old place; its old id is a ghost.
  std::vector<std::string> earlier;
  // Collected first because the loop below erases from positions_ while walking these candidates.
  for (const auto& [id, p] : positions_)
    if (id != self && !contains(connected, id)) earlier.push_back(id);
  for (const auto& old : earlier) {
    std::optional<std::string> name;
    // The old id's name comes from its topology entry first, then from the engine's host-name
    // table.
    if (const auto* e = lookup(topology, old))
      name = e->hostname;
    else if (const auto* h = lookup(hostnames, old))
      name = *h;
    // Two machines that both lack a name are not thereby the same machine.
    if (!name || name->empty()) continue;
    const auto successor = std::find_if(connected.begin(), connected.end(), [&](const auto& id) {
      // For a connected id the host-name table wins over the topology, the reverse of the order
      // used for the old id. The first connected id with the same name is taken.
      if (const auto* h = lookup(hostnames, id)) return *h == *name;
      if (const auto* e = lookup(topology, id)) return e->hostname == *name;
      return false;
    });
    if (successor == connected.end()) continue;
    // Example: offline id A named "desk" sits at (1440,0) and connected id B also resolves to
    // "desk"; B takes (1440,0) and A is erased.
    const Point kept = positions_.at(old);
    // The ghost is erased even when its successor is removed or already placed; in those cases the
    // kept point is discarded.
    positions_.erase(old);
    if (!removed.contains(*successor) && !positions_.contains(*successor))
      positions_[*successor] = kept;
  }

  // Removals run after the topology and successor steps, so neither can bring a removed peer back.
  for (const auto& [id, e] : removed)
    positions_.erase(id);

  // New peers line up to the right of this machine, in id order.
  const Size local = localSize();
  // New peers start at this machine's right edge, as truncatedPoints gives it.
  std::int64_t nextX = myX + truncatedPoints(local.w);
  std::vector<std::string> sorted = connected;
  // Sorting gives the same left-to-right order whatever order the engine lists connections in.
  std::sort(sorted.begin(), sorted.end());
  const bool configured = v.layout.topologyConfigured.get();
  const Point home{static_cast<double>(myX), static_cast<double>(myY)};
  for (const auto& id : sorted) {
    // Provisional ids and removed ids never get a default place.
    if (startsWith(id, kProvisionalPrefix) || removed.contains(id)) continue;
    const auto at = positions_.find(id);
    // A peer exactly on this machine's origin counts as unplaced while the topology is not
    // configured; once it is configured, that point is kept.
    const bool unplaced = at == positions_.end() || (at->second == home && !configured);
    if (!unplaced) continue;
    positions_[id] = Point{static_cast<double>(nextX), static_cast<double>(myY)};
    const auto* size = lookup(v.geometry.peerDisplaySizes.get(), id);
    // Each newly placed peer moves nextX on by its reported width, or by this machine's width when
    // no size is reported.
    nextX += truncatedPoints(size ? size->w : local.w);
  }
}

void DisplayLayoutView::computeFraming() {
  const EngineView v = engine_.view();
  const Size local = localSize();
  const double myX = static_cast<double>(v.layout.myCanvasX.get());
  const double myY = static_cast<double>(v.layout.myCanvasY.get());
  // The bounds always include this machine's own rectangle, even where positions_ lacks it.
  double minX = myX, minY = myY, maxX = myX + local.w, maxY = myY + local.h;
  for (const auto& [id, p] : positions_) {
    Size size = local;
    if (id != deviceId()) {
      // Framing prefers the topology's size to the reported display size; a width of 0 or less
      // falls through to the next source.
      if (const auto* e = lookup(v.layout.peerTopology.get(), id); e && e->w > 0)
        size = Size{static_cast<double>(e->w), static_cast<double>(e->h)};
      else if (const auto* s = lookup(v.geometry.peerDisplaySizes.get(), id); s && s->w > 0)
        size = *s;
    }
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x + size.w);
    maxY = std::max(maxY, p.y + size.h);
  }
  // Clamping the span to at least 1 avoids dividing by zero when everything has no extent.
  const double spanW = std::max(maxX - minX, 1.0);
  const double spanH = std::max(maxY - minY, 1.0);
  // Example: a 3000 by 1000 span gives min(484/3000, 324/1000) = about 0.1613.
  fixedScale_ = std::min((canvasW - 2 * margin) / spanW, (canvasH - 2 * margin) / spanH);
  // The scale stays within 0.02 to 0.8, so a small arrangement is not blown up, and a very large
  // one may spill past the margin.
  fixedScale_ = std::max(std::min(fixedScale_, 0.8), 0.02);
  // Centres the span. At scale 0.1613, 3000 points become 484 view points, leaving 28 on each
  // side, so the origin is minX minus 28/0.1613, about 173.6. The framing is not recomputed after
  // drags.
  fixedOriginX_ = minX - ((canvasW - spanW * fixedScale_) / 2) / fixedScale_;
  fixedOriginY_ = minY - ((canvasH - spanH * fixedScale_) / 2) / fixedScale_;
}

// ---- Derived values

const std::string& DisplayLayoutView::deviceId() const {
  return engine_.deviceId();
}

Size DisplayLayoutView::localSize() const {
  const GeometryState& g = engine_.localGeometry();
  // Width and height come from the cached min and max bounds of this machine's geometry.
  return Size{g.cachedMaxX - g.cachedMinX, g.cachedMaxY - g.cachedMinY};
}

Point DisplayLayoutView::positionOr0(const std::string& id) const {
  const auto* p = lookup(positions_, id);
  // An id without a position reads as a default-constructed Point.
  return p ? *p : Point{};
}

std::vector<std::string> DisplayLayoutView::allIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, p] : positions_)
    ids.push_back(id);
  return ids;
}

std::vector<std::string> DisplayLayoutView::peerIds() const {
  std::vector<std::string> ids = allIds();
  // Removes every entry equal to this machine's id.
  std::erase(ids, deviceId());
  return ids;
}

Size DisplayLayoutView::displaySize(const std::string& id) const {
  if (id == deviceId()) return localSize();
  const EngineView v = engine_.view();
  // Here the reported display size wins over the topology size, the reverse of computeFraming; an
  // unknown peer takes this machine's size.
  if (const auto* s = lookup(v.geometry.peerDisplaySizes.get(), id); s && s->w > 0) return *s;
  if (const auto* e = lookup(v.layout.peerTopology.get(), id); e && e->w > 0)
    return Size{static_cast<double>(e->w), static_cast<double>(e->h)};
  return localSize();
}

std::optional<std::vector<Rect>> DisplayLayoutView::screenRects(const std::string& id) const {
  const std::vector<Rect>* screens = nullptr;
  if (id == deviceId())
    screens = &engine_.localGeometry().cachedScreenRects;
  else
    screens = lookup(engine_.view().geometry.peerScreenLayouts.get(), id);
  // A machine with no known screens or only one yields nullopt.
  if (!screens || screens->size() <= 1) return std::nullopt;
  return *screens;
}

std::string DisplayLayoutView::hostname(const std::string& id) const {
  // This machine always shows the fixed name. A peer's topology host name wins over the engine's
  // table, and idPrefix is the last fallback.
  if (id == deviceId()) return kThisMachineName;
  if (const auto* e = lookup(engine_.view().layout.peerTopology.get(), id);
      e && !e->hostname.empty())
    return e->hostname;
  if (const auto* h = lookup(engine_.peerHostnames(), id)) return *h;
  return LayoutSupport::idPrefix(id);
}

std::string DisplayLayoutView::label(const std::string& id) const {
  return isOnline(id) ? hostname(id) : hostname(id) + " (offline)";
}

Point DisplayLayoutView::toCanvas(Point p) const {
  return Point{(p.x - fixedOriginX_) * fixedScale_, (p.y - fixedOriginY_) * fixedScale_};
}

Rect DisplayLayoutView::canvasRect(const std::string& id) const {
  const Point origin = toCanvas(positionOr0(id));
  const Size size = displaySize(id);
  // The origin goes through the fixed origin and scale; the size is only scaled.
  return Rect{origin.x, origin.y, size.w * fixedScale_, size.h * fixedScale_};
}

DisplayLayoutView::Color DisplayLayoutView::rectColor(const std::string& id) const {
  if (id == deviceId()) return thisMachineColor;
  // Peer colours follow the sorted order of peer ids, so placing or removing a peer can change the
  // colours of the peers after it.
  const std::vector<std::string> peers = peerIds();
  const auto at = std::find(peers.begin(), peers.end(), id);
  // An id without a place takes the colour one past the last peer's.
  const auto index = static_cast<std::size_t>(at - peers.begin());
  return peerColors[index % peerColors.size()];
}

bool DisplayLayoutView::isOnline(const std::string& id) const {
  // A peer is online only while the engine lists it among connected peers.
  return id == deviceId() || contains(engine_.view().connections.connectedPeerIds.get(), id);
}

std::vector<std::string> DisplayLayoutView::unplacedIds() const {
  std::vector<std::string> ids;
  for (const auto& id : engine_.view().connections.connectedPeerIds.get())
    if (!startsWith(id, kProvisionalPrefix) && id != deviceId() && !positions_.contains(id))
      ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

Point DisplayLayoutView::defaultPosition() const {
  const EngineView v = engine_.view();
  const double y = static_cast<double>(v.layout.myCanvasY.get());
  // With nothing placed, the default is this machine's own canvas point.
  if (positions_.empty()) return Point{static_cast<double>(v.layout.myCanvasX.get()), y};
  double right = -std::numeric_limits<double>::infinity();
  for (const auto& [id, p] : positions_)
    right = std::max(right, p.x + displaySize(id).w);
  return Point{right, y};
}

Point DisplayLayoutView::snapped(const std::string& id, Point rawPos) const {
  const Size size = displaySize(id);
  double x = rawPos.x, y = rawPos.y;
  // Other machines are checked in id order, and x and y snap independently, so a later machine can
  // replace an earlier snap. Example: width 1000 at x=1985 beside a machine at x=3000 gives
  // |2985-3000| = 15 < 20, so x becomes 2000.
  for (const auto& other : allIds()) {
    if (other == id) continue;
    const Point o = positionOr0(other);
    const Size os = displaySize(other);
    // The right edge snaps to the other's left edge; failing that, the left edge snaps to the
    // other's right edge.
    if (std::abs(x + size.w - o.x) < adjThreshold)
      x = o.x - size.w;
    else if (std::abs(x - (o.x + os.w)) < adjThreshold)
      x = o.x + os.w;
    if (std::abs(y + size.h - o.y) < adjThreshold)
      y = o.y - size.h;
    else if (std::abs(y - (o.y + os.h)) < adjThreshold)
      y = o.y + os.h;
  }
  return Point{x, y};
}

std::vector<DisplayLayoutView::AdjPair> DisplayLayoutView::adjPairs() const {
  std::vector<AdjPair> pairs;
  const std::vector<std::string> ids = allIds();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      const Point pa = positionOr0(ids[i]), pb = positionOr0(ids[j]);
      const Size sa = displaySize(ids[i]), sb = displaySize(ids[j]);
      const Rect a{pa.x, pa.y, sa.w, sa.h}, b{pb.x, pb.y, sb.w, sb.h};
      // Side-by-side adjacency needs vertical spans that share length, so machines meeting only at
      // a corner form no pair.
      if (overlapStrictly(a.minY(), a.maxY(), b.minY(), b.maxY())) {
        if (std::abs(b.minX() - a.maxX()) <= adjThreshold)
          pairs.push_back({ids[i], ids[j], SelectedEdge::right});
        else if (std::abs(b.maxX() - a.minX()) <= adjThreshold)
          pairs.push_back({ids[i], ids[j], SelectedEdge::left});
      }
      if (overlapStrictly(a.minX(), a.maxX(), b.minX(), b.maxX())) {
        // The edge always names the side of ids[i], which is earlier in id order.
        if (std::abs(b.minY() - a.maxY()) <= adjThreshold)
          pairs.push_back({ids[i], ids[j], SelectedEdge::bottom});
        else if (std::abs(b.maxY() - a.minY()) <= adjThreshold)
          pairs.push_back({ids[i], ids[j], SelectedEdge::top});
      }
    }
  }
  return pairs;
}

std::map<SelectedEdge, std::string> DisplayLayoutView::localAdjacency() const {
  std::map<SelectedEdge, std::string> out;
  for (const auto& pair : adjPairs()) {
    if (pair.a == deviceId()) out[pair.edge] = hostname(pair.b);
    // When this machine is b, the edge is flipped to name its own side. Two neighbours on one edge
    // leave the one from the later pair.
    if (pair.b == deviceId()) out[oppositeEdge(pair.edge)] = hostname(pair.a);
  }
  return out;
}

std::optional<std::string> DisplayLayoutView::hitTest(Point viewPoint) const {
  // This machine comes first, then peers in id order, so the first hit wins where rectangles
  // overlap.
  std::vector<std::string> order{deviceId()};
  for (auto& id : peerIds())
    order.push_back(std::move(id));
  for (const auto& id : order) {
    const Rect r = canvasRect(id);
    // Bounds are half-open, so a point on a shared edge belongs to the right or lower machine.
    if (viewPoint.x >= r.minX() && viewPoint.x < r.maxX() && viewPoint.y >= r.minY() &&
        viewPoint.y < r.maxY())
      return id;
  }
  return std::nullopt;
}

// ---- Editing

void DisplayLayoutView::stageRemoval(const std::string& id) {
  // The removal reaches the engine only on save. The selection is cleared whichever machine was
  // selected.
  positions_.erase(id);
  removedIds_.insert(id);
  selectedId_.reset();
}

void DisplayLayoutView::place(const std::string& id) {
  // Placing also withdraws a staged removal of the same id.
  positions_[id] = snapped(id, defaultPosition());
  removedIds_.erase(id);
}

void DisplayLayoutView::dragChanged(Point start, Point location) {
  // The first call of a drag records the machine under `start`, its position and the grab point.
  // Later calls reuse them until dragEnded. While nothing has been hit, each call retries at
  // `start`.
  if (!draggingId_) {
    if (auto hit = hitTest(start)) {
      draggingId_ = *hit;
      dragStartLogicalPos_ = positionOr0(*hit);
      dragStartCanvasGrab_ = start;
    }
  }
  if (!draggingId_) return;
  // Example: at scale 0.2, a pointer 30 view points right of the grab adds 150 canvas points to
  // the start position before snapping.
  const Point raw{(location.x - dragStartCanvasGrab_.x) / fixedScale_ + dragStartLogicalPos_.x,
                  (location.y - dragStartCanvasGrab_.y) / fixedScale_ + dragStartLogicalPos_.y};
  positions_[*draggingId_] = snapped(*draggingId_, raw);
}

void DisplayLayoutView::dragEnded() {
  draggingId_.reset();
}

void DisplayLayoutView::tap(Point location) {
  selectedId_ = hitTest(location);
}

void DisplayLayoutView::saveAndDismiss() {
  // Positions go first. Removals follow only when any are staged, then the broadcast and the
  // close. A missing callback is skipped.
  if (actions_.applyTopology) actions_.applyTopology(positions_);
  if (!removedIds_.empty() && actions_.removePeers) actions_.removePeers(removedIds_);
  if (actions_.broadcastTopology) actions_.broadcastTopology();
  if (actions_.dismiss) actions_.dismiss();
}

}  // namespace lumivane
