#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/Geometry.hpp"
#include "core/layout/SelectedEdge.hpp"

namespace lumivane {

class ShareManager;

// The layout editor's model: a private copy of every machine's place on the canvas that the
// user drags, snaps, removes and re-places, framed once into a fixed drawing area. Nothing
// reaches the engine until saveAndDismiss(). Everything else it shows (sizes, names, who is
// online) is read from the engine's current state on every call.
class DisplayLayoutView {
 public:
  // The drawing area, in view points.
  static constexpr double canvasW = 540;
  static constexpr double canvasH = 380;
  // Free border inside the drawing area around the framed arrangement.
  static constexpr double margin = 28;
  // Snapping and adjacency tolerance in canvas points; the editor's own, looser than it looks
  // beside the engine's routing tolerance.
  static constexpr double adjThreshold = 20;
  // The platform's word for this machine.
  static constexpr const char* kThisMachineName = "This Computer";
  static constexpr const char* kProvisionalPrefix = "incoming-";

  // Machine `b` touches the `edge` side of machine `a`.
  struct AdjPair {
    std::string a;
    std::string b;
    SelectedEdge edge;
    friend bool operator==(const AdjPair&, const AdjPair&) = default;
  };

  // sRGB, opacity 1.
  struct Color {
    double red;
    double green;
    double blue;
    friend bool operator==(const Color&, const Color&) = default;
  };
  static constexpr std::array<Color, 4> peerColors = {Color{0.71, 0.43, 0.16}, Color{0.2, 0.6, 0.3},
                                                      Color{0.55, 0.2, 0.65}, Color{0.7, 0.2, 0.2}};
  static constexpr Color thisMachineColor{0.22, 0.43, 0.75};

  // What a save does, in the order it does it, and how the sheet closes.
  struct Actions {
    std::function<void(const std::map<std::string, Point>&)> applyTopology;
    std::function<void(const std::set<std::string>&)> removePeers;
    std::function<void()> broadcastTopology;
    std::function<void()> dismiss;
  };
  // The engine's own save operations, and `dismiss` to close the sheet.
  static Actions engineActions(ShareManager& engine, std::function<void()> dismiss);

  // Computes the initial positions and the framing from the engine's state as it is now.
  DisplayLayoutView(const ShareManager& engine, Actions actions);

  // Calls `onChange` whenever engine state the editor shows changes, as long as the returned
  // handle lives.
  [[nodiscard]] std::shared_ptr<void> observeEngine(std::function<void()> onChange) const;

  // --- State.
  const std::map<std::string, Point>& positions() const { return positions_; }
  const std::optional<std::string>& draggingId() const { return draggingId_; }
  Point dragStartLogicalPos() const { return dragStartLogicalPos_; }
  Point dragStartCanvasGrab() const { return dragStartCanvasGrab_; }
  const std::optional<std::string>& selectedId() const { return selectedId_; }
  const std::set<std::string>& removedIds() const { return removedIds_; }
  double fixedScale() const { return fixedScale_; }
  double fixedOriginX() const { return fixedOriginX_; }
  double fixedOriginY() const { return fixedOriginY_; }

  // --- Derived values; ids are compared as exact text.
  const std::string& deviceId() const;
  // The keys of positions, ascending; peerIds leaves this machine out.
  std::vector<std::string> allIds() const;
  std::vector<std::string> peerIds() const;
  Size displaySize(const std::string& id) const;
  // The machine's individual screens relative to its top-left corner; only when it has more
  // than one.
  std::optional<std::vector<Rect>> screenRects(const std::string& id) const;
  std::string hostname(const std::string& id) const;
  // The name drawn on a machine: its host name, marked when it is a peer that is offline.
  std::string label(const std::string& id) const;
  // Canvas point to view point.
  Point toCanvas(Point p) const;
  Rect canvasRect(const std::string& id) const;
  Color rectColor(const std::string& id) const;
  // This machine, and the peers that are connected now.
  bool isOnline(const std::string& id) const;
  // Connected peers with no place on the canvas, ascending.
  std::vector<std::string> unplacedIds() const;
  // To the right of the right-most machine, at this machine's height.
  Point defaultPosition() const;
  // `rawPos` for machine `id`, with its edges pulled flush onto those of the other machines
  // closer than adjThreshold (strictly).
  Point snapped(const std::string& id, Point rawPos) const;
  // Pairs of machines whose edges lie within adjThreshold (inclusive) along a shared span.
  std::vector<AdjPair> adjPairs() const;
  // Who touches each edge of this machine.
  std::map<SelectedEdge, std::string> localAdjacency() const;
  // The machine under a view point; this machine first, so it wins where rectangles overlap.
  std::optional<std::string> hitTest(Point viewPoint) const;

  // --- Editing.
  void stageRemoval(const std::string& id);
  void place(const std::string& id);
  // A drag that began at `start` is now at `location`, both in view points.
  void dragChanged(Point start, Point location);
  void dragEnded();
  // A click at `location` selects the machine there, or nothing.
  void tap(Point location);
  // Hands the whole arrangement to the engine and closes the sheet.
  void saveAndDismiss();

 private:
  void computeInitialPositions();
  void computeFraming();
  Point positionOr0(const std::string& id) const;
  Size localSize() const;

  const ShareManager& engine_;
  Actions actions_;
  std::map<std::string, Point> positions_;
  std::optional<std::string> draggingId_;
  Point dragStartLogicalPos_;
  Point dragStartCanvasGrab_;
  std::optional<std::string> selectedId_;
  std::set<std::string> removedIds_;
  double fixedScale_ = 1;
  double fixedOriginX_ = 0;
  double fixedOriginY_ = 0;
};

}  // namespace lumivane
