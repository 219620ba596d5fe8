#pragma once

#include <optional>
#include <string>

#include "core/common/Geometry.hpp"
#include "core/layout/DisplayGeometry.hpp"
#include "core/layout/SelectedEdge.hpp"
#include "core/layout/TopologyEntry.hpp"

namespace lumivane {

// The local edge that faces the controller's rectangle on the canvas: the two must overlap by
// at least a quarter of the smaller side along the edge and lie within 200 points of each other
// across it; tried Left, Right, Top, Bottom. None when the controller is not placed. `mySize`
// is the display area's size in whole points.
std::optional<SelectedEdge> resolveControllerReturnEdge(const TopologyMap& peerTopology,
                                                        const std::string& controllerId,
                                                        CanvasPoint myCanvas,
                                                        DisplayGeometry::BoxSize mySize);

// Where cursors go when control changes hands, and the fractions that tell the other side.
// `area` is the local display area (its bounding box in display coordinates); only its four
// limits are used.
namespace HandoffGeometry {

// The band inside each side of the display area that counts as touching that side.
inline constexpr double edgeZone = 5;

bool inEdgeZone(Point p, SelectedEdge edge, const DisplayGeometry::Bounds& area);
// Strictly outside the area beyond `edge`.
bool isBeyondEdge(Point p, SelectedEdge edge, const DisplayGeometry::Bounds& area);

Point clampedIntoArea(Point p, const DisplayGeometry::Bounds& area);
// At least `margin` points inside every side (a side shorter than twice the margin ends at its
// far limit).
Point pulledIn(Point p, const DisplayGeometry::Bounds& area, double margin);
Point centre(const DisplayGeometry::Bounds& area);

// The point's position as fractions of the area, not clamped; 0.5 along a span that is not
// positive.
Point areaFractions(Point p, const DisplayGeometry::Bounds& area);
// The fractions clamped to 0…1, as a controlled machine reports them on recall.
Point clampedAreaFractions(Point p, const DisplayGeometry::Bounds& area);

// A canvas coordinate's place along a placed machine's span [start, start + size): held to the
// span's first and last whole point, then divided by the size; 0.5 when the size is below 1.
double canvasFraction(double canvasCoordinate, std::int64_t start, std::int64_t size);

// What a crossing sends: the x and y fields and the fractions of TAKE_CONTROL.
struct CrossingPosition {
  Point fields;
  Point fractions;
  friend bool operator==(const CrossingPosition&, const CrossingPosition&) = default;
};

// A display coordinate on the canvas.
Point toCanvas(Point p, const DisplayGeometry::Bounds& area, CanvasPoint myCanvas);

// The canvas model: the plain cursor, and its canvas position's fractions of the peer's
// rectangle.
CrossingPosition canvasCrossing(Point cursor, const DisplayGeometry::Bounds& area,
                                CanvasPoint myCanvas, const TopologyEntry& peer);
// The edge-map model: the cursor less the offset along the crossed edge (x part for Top and
// Bottom, y part for Left and Right), and its fractions of the local area.
CrossingPosition legacyCrossing(Point cursor, SelectedEdge edge, Point offset,
                                const DisplayGeometry::Bounds& area);

// The controlled side's point for the crossing point a TAKE_CONTROL names: the fractions of the
// local area when both are given, otherwise the sender's raw coordinates.
Point mappedPoint(std::optional<Point> fractions, Point cursor,
                  const DisplayGeometry::Bounds& area);
// Where a controlled machine puts its cursor on entry: 10 points inside the edge opposite the
// sender's `senderEdge`, shifted along it by `displayAlignmentOffset` and kept 10 points from
// the corners; (500, 500) for an edge word that names no edge.
Point entryWarpPoint(std::optional<SelectedEdge> senderEdge, Point mapped,
                     double displayAlignmentOffset, const DisplayGeometry::Bounds& area);

// Where the controller's cursor comes back through `returnEdge`: 10 points inside it, at the
// released fractions (of the controlled machine's rectangle when `sender` is placed on the
// canvas and the canvas model is on, else of the local area), kept 10 points from the
// corners; the centre when the release carries no fractions.
Point releaseWarpPoint(SelectedEdge returnEdge, std::optional<Point> fractions,
                       const DisplayGeometry::Bounds& area, const TopologyEntry* sender,
                       CanvasPoint myCanvas);

// The fractions a FORWARD carries for the point `p` where the cursor met the third machine's
// edge: of that machine's rectangle when it is placed on the canvas and the canvas model is on,
// else of the local area.
Point forwardFractions(Point p, const DisplayGeometry::Bounds& area, const TopologyEntry* target,
                       CanvasPoint myCanvas);

}  // namespace HandoffGeometry
}  // namespace lumivane
