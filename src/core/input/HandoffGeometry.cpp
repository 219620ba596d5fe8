/*
 * Computes where cursors go when control passes between machines and what position each side
 * reports. resolveControllerReturnEdge compares canvas rectangles in 128-bit integers to find the
 * local edge facing the controller. The HandoffGeometry functions test edge bands and map display
 * points to fractions, either of the local area or of a placed peer's canvas rectangle. On
 * crossing, a position comes from canvasCrossing or legacyCrossing. The receiving side turns
 * fractions back into points with mappedPoint and places its cursor with entryWarpPoint. The
 * controller's cursor returns through releaseWarpPoint.
 */
#include "core/input/HandoffGeometry.hpp"

#include <algorithm>

namespace lumivane {

namespace {

// Canvas rectangles come from peers: their sums may leave the 64-bit range.
using Wide = __int128;

Wide absolute(Wide v) {
  return v < 0 ? -v : v;
}

double width(const DisplayGeometry::Bounds& area) {
  return area.maxX - area.minX;
}
double height(const DisplayGeometry::Bounds& area) {
  return area.maxY - area.minY;
}

// Held to [lo, hi], the upper limit winning when they cross.
double clampHighWins(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}
// Held to [lo, hi], the lower limit winning when they cross.
double clampLowWins(double v, double lo, double hi) {
  return std::max(std::min(v, hi), lo);
}

double spanFraction(double offset, double span) {
  return span > 0 ? offset / span : 0.5;
}

}  // namespace

std::optional<SelectedEdge> resolveControllerReturnEdge(const TopologyMap& peerTopology,
                                                        const std::string& controllerId,
                                                        CanvasPoint myCanvas,
                                                        DisplayGeometry::BoxSize mySize) {
  const auto found = peerTopology.find(controllerId);
  if (found == peerTopology.end()) return std::nullopt;
  const TopologyEntry& peer = found->second;
  const Wide px = peer.x, py = peer.y, pw = peer.w, ph = peer.h;
  const Wide mx = myCanvas.x, my = myCanvas.y, mw = mySize.w, mh = mySize.h;

  // ov is how much the two vertical spans overlap and oh the horizontal, both 0 when apart. Peer y
  // 0 h 1080 against mine y 540 h 1080 gives ov 540, above qh of 270.
  const Wide ov = std::max<Wide>(0, std::min(py + ph, my + mh) - std::max(py, my));
  const Wide oh = std::max<Wide>(0, std::min(px + pw, mx + mw) - std::max(px, mx));
  // Integer division, so a side of 1081 still gives a quarter of 270.
  const Wide qh = std::min(ph, mh) / 4;
  const Wide qw = std::min(pw, mw) / 4;
  constexpr Wide reach = 200;

  // Left means the peer's right side lies within 200 of my left side. Peer x 0 w 1920 against mine
  // at x 1920 differs by 0. Left and Right are tried first, so they win over Top and Bottom when
  // both would fit.
  if (ov >= qh) {
    if (absolute(px + pw - mx) <= reach) return SelectedEdge::left;
    if (absolute(px - (mx + mw)) <= reach) return SelectedEdge::right;
  }
  if (oh >= qw) {
    if (absolute(py + ph - my) <= reach) return SelectedEdge::top;
    if (absolute(py - (my + mh)) <= reach) return SelectedEdge::bottom;
  }
  return std::nullopt;
}

namespace HandoffGeometry {

// The band test is one-sided, so points already past the edge also count as in the zone.
bool inEdgeZone(Point p, SelectedEdge edge, const DisplayGeometry::Bounds& area) {
  switch (edge) {
    case SelectedEdge::left:
      return p.x <= area.minX + edgeZone;
    case SelectedEdge::right:
      return p.x >= area.maxX - edgeZone;
    case SelectedEdge::top:
      return p.y <= area.minY + edgeZone;
    case SelectedEdge::bottom:
      return p.y >= area.maxY - edgeZone;
  }
  return false;
}

bool isBeyondEdge(Point p, SelectedEdge edge, const DisplayGeometry::Bounds& area) {
  switch (edge) {
    case SelectedEdge::left:
      return p.x < area.minX;
    case SelectedEdge::right:
      return p.x > area.maxX;
    case SelectedEdge::top:
      return p.y < area.minY;
    case SelectedEdge::bottom:
      return p.y > area.maxY;
  }
  return false;
}

Point clampedIntoArea(Point p, const DisplayGeometry::Bounds& area) {
  return {clampHighWins(p.x, area.minX, area.maxX), clampHighWins(p.y, area.minY, area.maxY)};
}

Point pulledIn(Point p, const DisplayGeometry::Bounds& area, double margin) {
  // Area 0..1000 with margin 10 holds x to 10..990. In a 0..15 span, lo 10 exceeds hi 5 and x ends
  // at 5.
  return {clampHighWins(p.x, area.minX + margin, area.maxX - margin),
          clampHighWins(p.y, area.minY + margin, area.maxY - margin)};
}

Point centre(const DisplayGeometry::Bounds& area) {
  return {(area.minX + area.maxX) / 2, (area.minY + area.maxY) / 2};
}

Point areaFractions(Point p, const DisplayGeometry::Bounds& area) {
  return {spanFraction(p.x - area.minX, width(area)), spanFraction(p.y - area.minY, height(area))};
}

Point clampedAreaFractions(Point p, const DisplayGeometry::Bounds& area) {
  const Point f = areaFractions(p, area);
  return {clampHighWins(f.x, 0, 1), clampHighWins(f.y, 0, 1)};
}

double canvasFraction(double canvasCoordinate, std::int64_t start, std::int64_t size) {
  // Start 1920, size 1920: coordinate 3000 gives 1080/1920 = 0.5625. Coordinate 5000 is held to
  // 1919, so the fraction stays below 1.
  if (size < 1) return 0.5;
  const double span = static_cast<double>(size);
  return clampHighWins(canvasCoordinate - static_cast<double>(start), 0, span - 1) / span;
}

Point toCanvas(Point p, const DisplayGeometry::Bounds& area, CanvasPoint myCanvas) {
  return {p.x - area.minX + static_cast<double>(myCanvas.x),
          p.y - area.minY + static_cast<double>(myCanvas.y)};
}

CrossingPosition canvasCrossing(Point cursor, const DisplayGeometry::Bounds& area,
                                CanvasPoint myCanvas, const TopologyEntry& peer) {
  const Point canvas = toCanvas(cursor, area, myCanvas);
  // The fields stay in local display coordinates, while the fractions are of the peer's rectangle,
  // clamped by canvasFraction.
  return {cursor,
          {canvasFraction(canvas.x, peer.x, peer.w), canvasFraction(canvas.y, peer.y, peer.h)}};
}

CrossingPosition legacyCrossing(Point cursor, SelectedEdge edge, Point offset,
                                const DisplayGeometry::Bounds& area) {
  const bool alongX = edge == SelectedEdge::top || edge == SelectedEdge::bottom;
  // Edge top, cursor (800, 0), offset (100, 50) gives fields (700, 0); the fractions use the
  // unshifted cursor.
  const Point fields{cursor.x - (alongX ? offset.x : 0), cursor.y - (alongX ? 0 : offset.y)};
  return {fields, areaFractions(cursor, area)};
}

Point mappedPoint(std::optional<Point> fractions, Point cursor,
                  const DisplayGeometry::Bounds& area) {
  if (!fractions) return cursor;
  // Fractions are not clamped, so 1.2 lands past the area. In 0..1920, 0.5 gives 960.
  return {width(area) * fractions->x + area.minX, height(area) * fractions->y + area.minY};
}

Point entryWarpPoint(std::optional<SelectedEdge> senderEdge, Point mapped,
                     double displayAlignmentOffset, const DisplayGeometry::Bounds& area) {
  // A fixed point, not the centre of the area.
  if (!senderEdge) return {500, 500};
  // Both axes get the offset, and only the one along the entry edge is used. clampLowWins keeps
  // the value 10 inside the near corner even when the area is shorter than 20.
  const double alongY =
      clampLowWins(mapped.y + displayAlignmentOffset, area.minY + 10, area.maxY - 10);
  const double alongX =
      clampLowWins(mapped.x + displayAlignmentOffset, area.minX + 10, area.maxX - 10);
  switch (*senderEdge) {
    case SelectedEdge::left:
      // Sender's left edge means entry on our right side. In a 1920×1080 area, mapped y 1075
      // becomes (1910, 1070).
      return {area.maxX - 10, alongY};
    case SelectedEdge::right:
      return {area.minX + 10, alongY};
    case SelectedEdge::top:
      return {alongX, area.maxY - 10};
    case SelectedEdge::bottom:
      return {alongX, area.minY + 10};
  }
  return {500, 500};
}

Point releaseWarpPoint(SelectedEdge returnEdge, std::optional<Point> fractions,
                       const DisplayGeometry::Bounds& area, const TopologyEntry* sender,
                       CanvasPoint myCanvas) {
  if (!fractions) return centre(area);
  const double w = width(area);
  const double h = height(area);
  double ox = 0;
  double oy = 0;
  // The fractions are placed on the sender's canvas rectangle and then made relative to my canvas
  // origin. Sender y 0 h 1080 and my y 540 with fraction 0.75 give oy 810 − 540 = 270.
  if (sender) {
    ox = fractions->x * static_cast<double>(sender->w) + static_cast<double>(sender->x) -
         static_cast<double>(myCanvas.x);
    oy = fractions->y * static_cast<double>(sender->h) + static_cast<double>(sender->y) -
         static_cast<double>(myCanvas.y);
  } else {
    ox = w * fractions->x;
    oy = h * fractions->y;
  }
  // A span narrower than 20 lets w − 10 win, so the offset may fall below 10.
  ox = clampHighWins(ox, 10, w - 10);
  oy = clampHighWins(oy, 10, h - 10);
  switch (returnEdge) {
    case SelectedEdge::left:
      return {area.minX + 10, area.minY + oy};
    case SelectedEdge::right:
      return {area.maxX - 10, area.minY + oy};
    case SelectedEdge::top:
      return {area.minX + ox, area.minY + 10};
    case SelectedEdge::bottom:
      return {area.minX + ox, area.maxY - 10};
  }
  return centre(area);
}

Point forwardFractions(Point p, const DisplayGeometry::Bounds& area, const TopologyEntry* target,
                       CanvasPoint myCanvas) {
  // Without a target the local-area fractions are unclamped. With one, canvasFraction holds them
  // inside the target's span.
  if (!target) return areaFractions(p, area);
  const Point canvas = toCanvas(p, area, myCanvas);
  return {canvasFraction(canvas.x, target->x, target->w),
          canvasFraction(canvas.y, target->y, target->h)};
}

}  // namespace HandoffGeometry
}  // namespace lumivane
