/*
 * Tests the display layout editor against an engine whose geometry, connections and placed
 * topology each test sets through the test peer before open() builds the dialog. Interaction goes
 * through mouse events sent to the canvas, and results are read back from the editor's model in
 * layout points, from its edge rows and from its buttons. The covered behaviour is dragging with
 * snapping, selection, removal and re-placement of peers, saving or cancelling, and how an offline
 * machine is drawn.
 */
#include "ui/DisplayLayoutEditor.hpp"

#include <gmock/gmock.h>

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "ui/LayoutCanvas.hpp"
#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

using ::testing::ElementsAre;

// The editor on an engine whose layout state a test arranges, driven by mouse events on its
// drawing area.
class DisplayLayoutEditorTest : public UiFixture {
 protected:
  // Every test starts with this computer at 400 by 300 points unless it calls setLocal before
  // open().
  DisplayLayoutEditorTest() { setLocal(400, 300); }

  std::string self() { return engine().deviceId(); }
  void setLocal(double w, double h, std::vector<Rect> screens = {}) {
    auto& g = peer().geometry();
    // This computer's bounds start at the origin, so w and h are its width and height.
    g.cachedMinX = g.cachedMinY = 0;
    g.cachedMaxX = w;
    g.cachedMaxY = h;
    g.cachedScreenRects = std::move(screens);
  }
  void place(TopologyMap topology) { peer().layout().published.peerTopology.set(topology); }
  void connect(std::vector<std::string> ids, std::map<std::string, std::string> hostnames = {}) {
    peer().connections().peerHostnames = std::move(hostnames);
    peer().connections().published.connectedPeerIds.set(std::move(ids));
  }

  DisplayLayoutEditor& open() {
    // Each call builds a new editor, so cases in a loop each get one that reads the engine's
    // current state.
    editor_ = std::make_unique<DisplayLayoutEditor>(*bridge);
    editor_->show();
    return *editor_;
  }
  DisplayLayoutEditor& editor() { return *editor_; }
  LayoutCanvas* canvas() { return editor_->canvas(); }
  DisplayLayoutView& model() { return editor_->model(); }

  QPointF centreOf(const std::string& id) {
    const Rect r = model().canvasRect(id);
    // The rectangle is in canvas pixels, so this is the point a click should hit.
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  // A press, one move and a release, at positions finer than a pixel where a test needs it.
  void drag(QPointF from, QPointF to) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  void send(QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    // The button that changed is always left; held is empty for the release, because no button is
    // down after it.
    QMouseEvent event(type, at, canvas()->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(canvas(), &event);
  }
  void click(QPointF at) { QTest::mouseClick(canvas(), Qt::LeftButton, {}, at.toPoint()); }
  std::string edge(SelectedEdge e) { return editor().edgeValue(e)->text().toStdString(); }
  Point positionOf(const std::string& id) { return model().positions().at(id); }

  std::unique_ptr<DisplayLayoutEditor> editor_;
};

TEST_F(DisplayLayoutEditorTest, DraggingAPeerMovesItAndTheEdgeRowFollows) {
  connect({"P-A"}, {{"P-A", "studio"}});
  place({{"P-A", {400, 0, 400, 300, "studio"}}});
  open();
  EXPECT_EQ(canvas()->cursor().shape(), Qt::OpenHandCursor);
  EXPECT_EQ(canvas()->size(), QSize(540, 380));
  EXPECT_EQ(edge(SelectedEdge::right), "studio");
  EXPECT_EQ(edge(SelectedEdge::left), "(none)");

  // Through QTest's own events: a press, a move far down, a release.
  const double scale = model().fixedScale();
  const QPoint grab = centreOf("P-A").toPoint();
  QTest::mousePress(canvas(), Qt::LeftButton, {}, grab);
  QTest::mouseMove(canvas(), grab + QPoint(0, 200));
  EXPECT_EQ(model().draggingId(), "P-A");
  QTest::mouseRelease(canvas(), Qt::LeftButton, {}, grab + QPoint(0, 200));
  EXPECT_FALSE(model().draggingId());
  // A 200-pixel move divided by the scale gives layout points; at scale 0.5 that is 400 points.
  EXPECT_NEAR(positionOf("P-A").y, 200 / scale, 1e-9);
  EXPECT_EQ(edge(SelectedEdge::right), "(none)");
  // Ending a real drag leaves the selection empty.
  EXPECT_FALSE(model().selectedId()) << "a drag is not a click";

  // Less than one point of movement is a click, not a drag.
  const Point before = positionOf("P-A");
  const QPointF at = centreOf("P-A");
  drag(at, at + QPointF(0.6, 0.6));
  EXPECT_EQ(positionOf("P-A"), before);
  EXPECT_EQ(model().selectedId(), "P-A");
}

TEST_F(DisplayLayoutEditorTest, ADraggedEdgeSnapsStrictlyInsideTwentyAndTouchesAtTwenty) {
  // A 968-point-wide arrangement frames at exactly half scale: a pixel is two canvas points.
  connect({"P-A"}, {{"P-A", "studio"}});
  place({{"P-A", {568, 0, 400, 300, "studio"}}});
  struct Case {
    const char* name;
    double dxPixels;
    double x;
  } cases[] = {
      {"19.9 from this computer's right edge snaps flush", -74.05, 400},
      {"20 away stays where it was dropped", -74, 420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    ASSERT_EQ(model().fixedScale(), 0.5);
    const QPointF grab = centreOf("P-A");
    drag(grab, grab + QPointF(c.dxPixels, 0));
    EXPECT_NEAR(positionOf("P-A").x, c.x, 1e-9);
    // At 420 the gap is exactly 20, which still counts as touching, so the right edge row still
    // names the peer.
    EXPECT_EQ(edge(SelectedEdge::right), "studio") << "touching either way";
  }
}

TEST_F(DisplayLayoutEditorTest, ClickingSelectsAndOnlyAPeerOffersRemoval) {
  connect({"P-A"}, {{"P-A", "studio"}});
  place({{"P-A", {600, 0, 400, 300, "studio"}}});
  open();
  struct Case {
    const char* name;
    std::function<QPointF()> where;
    std::optional<std::string> selected;
    const char* remove;
  } cases[] = {
      {"a peer", [&] { return centreOf("P-A"); }, "P-A", "Remove \u201Cstudio\u201D"},
      {"this computer", [&] { return centreOf(self()); }, self(), nullptr},
      {"nothing", [] { return QPointF(3, 3); }, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    click(c.where());
    EXPECT_EQ(model().selectedId(), c.selected);
    EXPECT_EQ(editor().removeButton()->isVisible(), c.remove != nullptr);
    if (c.remove) {
      EXPECT_EQ(editor().removeButton()->text().toStdString(), c.remove);
    }
  }
}

TEST_F(DisplayLayoutEditorTest, ARemovedPeerWaitsUnderUnplacedUntilItsButtonPutsItBack) {
  connect({"P-A"}, {{"P-A", "studio"}});
  // P-A is connected and sits left of this computer; P-OFF is never connected.
  place({{"P-A", {-400, 0, 400, 300, "studio"}}, {"P-OFF", {0, 300, 400, 300, "attic"}}});
  open();
  EXPECT_FALSE(editor().unplacedRow()->isVisible());

  for (const char* id : {"P-A", "P-OFF"}) {
    click(centreOf(id));
    editor().removeButton()->click();
  }
  // P-A is removed from the layout positions.
  EXPECT_FALSE(model().positions().contains("P-A"));
  EXPECT_FALSE(editor().removeButton()->isVisible());
  ASSERT_TRUE(editor().unplacedRow()->isVisible());
  // P-OFF is gone from the layout but gets no button, since it is not connected.
  ASSERT_EQ(editor().unplacedButtons().size(), 1u) << "only a connected machine waits";
  QPushButton* back = editor().unplacedButtons().front();
  EXPECT_EQ(back->text().toStdString(), "studio");
  EXPECT_EQ(back->toolTip().toStdString(),
            "Click to place this machine back on the canvas, then drag it into position.");
  EXPECT_FALSE(back->icon().isNull());

  back->click();
  // With both peers gone, this computer spanning 0 to 400 is the right-most machine, so P-A
  // returns at x 400.
  EXPECT_EQ(positionOf("P-A"), (Point{400, 0})) << "right of the right-most machine";
  // Putting P-A back leaves P-OFF removed.
  EXPECT_EQ(model().removedIds(), (std::set<std::string>{"P-OFF"}));
  EXPECT_FALSE(editor().unplacedRow()->isVisible());
  EXPECT_EQ(edge(SelectedEdge::right), "studio");
}

TEST_F(DisplayLayoutEditorTest, SaveHandsTheArrangementToTheEngineAndCancelDiscardsIt) {
  enum class Close { saveButton, returnKey, cancelButton };
  struct Case {
    const char* name;
    bool removeOffline;
    Close close;
    std::int64_t version;
    bool tombstoned;
  } cases[] = {
      {"Save", false, Close::saveButton, 1, false},
      {"Return, after a removal", true, Close::returnKey, 2, true},
      {"Cancel", true, Close::cancelButton, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect({"P-A"}, {{"P-A", "studio"}});
    place({{"P-A", {400, 0, 400, 300, "studio"}}, {"P-OFF", {0, 300, 400, 300, "attic"}}});
    // Clearing removed peers on each pass keeps one case's removal from carrying into the next.
    peer().layout().published.removedPeers.set({});
    open();
    QSignalSpy finished(&editor(), &QDialog::finished);
    const QPointF grab = centreOf(self());
    // Dragging this computer 40 pixels up changes the arrangement before it is closed.
    drag(grab, grab - QPointF(0, 40));
    const double y = positionOf(self()).y;
    if (c.removeOffline) {
      click(centreOf("P-OFF"));
      editor().removeButton()->click();
    }
    // Save is the default button, which is why Return saves.
    EXPECT_TRUE(editor().saveButton()->isDefault());
    switch (c.close) {
      case Close::saveButton:
        editor().saveButton()->click();
        break;
      case Close::returnKey:
        QTest::keyClick(&editor(), Qt::Key_Return);
        break;
      case Close::cancelButton:
        editor().cancelButton()->click();
        break;
    }
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(editor().isVisible());
    const EngineView v = engine().view();
    EXPECT_EQ(v.layout.layoutVersion.get(), c.version);
    EXPECT_EQ(v.layout.removedPeers.get().contains("P-OFF"), c.tombstoned);
    if (c.close != Close::cancelButton) {
      // The saved y is the dragged y after truncatedPoints.
      EXPECT_EQ(v.layout.myCanvasY.get(), truncatedPoints(y));
    }
  }
}

// Whether the pixel row just outside a machine's top edge is its outline all along, or has
// gaps of background in it; and how far its colour strays from the background at most.
struct TopEdge {
  bool continuous;
  int strongest;
};
TopEdge topEdgeOf(const QImage& image, const Rect& r, QColor background) {
  TopEdge out{true, 0};
  // The row just above the top edge, where the outline is drawn.
  const int y = static_cast<int>(std::lround(r.y)) - 1;
  // Six pixels are skipped at each end to keep rounded or blended corners out of the count.
  for (int x = static_cast<int>(r.x) + 6; x < static_cast<int>(r.x + r.w) - 6; ++x) {
    const QColor c = image.pixelColor(x, y);
    const int distance = std::abs(c.red() - background.red()) +
                         std::abs(c.green() - background.green()) +
                         std::abs(c.blue() - background.blue());
    // A pixel within 6 of the background counts as a gap, which is how a dashed outline shows.
    if (distance < 6) out.continuous = false;
    out.strongest = std::max(out.strongest, distance);
  }
  return out;
}

TEST_F(DisplayLayoutEditorTest, AnOfflineMachineIsDashedAndFaded) {
  connect({"P-ON"}, {{"P-ON", "studio"}});
  // Half scale, so that the tops of both peers fall on whole pixels.
  place({{"P-ON", {568, 0, 400, 300, "studio"}}, {"P-OFF", {0, 340, 400, 300, "attic"}}});
  open();
  ASSERT_EQ(model().fixedScale(), 0.5);
  const QImage image = canvas()->grab().toImage();
  const QColor background = canvas()->backgroundColor();
  const TopEdge online = topEdgeOf(image, model().canvasRect("P-ON"), background);
  const TopEdge offline = topEdgeOf(image, model().canvasRect("P-OFF"), background);
  EXPECT_TRUE(online.continuous);
  EXPECT_FALSE(offline.continuous);
  // A faded outline differs less from the background than a solid one.
  EXPECT_LT(offline.strongest, online.strongest);
  EXPECT_EQ(model().label("P-OFF"), "attic (offline)");
}

TEST_F(DisplayLayoutEditorTest, Screenshot) {
  // This computer, a connected peer with two screens to its right, an offline peer to its left.
  setLocal(1920, 1080);
  connect({"P-STUDIO"}, {{"P-STUDIO", "studio"}});
  peer().geometry().published.peerDisplaySizes.set({{"P-STUDIO", {4480, 1440}}});
  // The studio peer has two screens, one of 2560 by 1440 and one of 1920 by 1080, offset 180
  // points down.
  peer().geometry().published.peerScreenLayouts.set(
      {{"P-STUDIO", {{0, 0, 2560, 1440}, {2560, 180, 1920, 1080}}}});
  place({{"P-STUDIO", {1920, 0, 4480, 1440, "studio"}},
         {"P-ATTIC", {-1440, 180, 1440, 900, "attic"}}});
  open();
  click(centreOf("P-STUDIO"));
  ASSERT_TRUE(editor().removeButton()->isVisible());
  // Both peers are listed whether connected or not, P-ATTIC first.
  EXPECT_THAT(model().peerIds(), ElementsAre("P-ATTIC", "P-STUDIO"));
  saveScreenshot(&editor(), "layout-editor-three-machines");

  // The connected peer removed: it waits under "Unplaced:".
  editor().removeButton()->click();
  ASSERT_TRUE(editor().unplacedRow()->isVisible());
  saveScreenshot(&editor(), "layout-editor-unplaced");
}

}  // namespace
}  // namespace lumivane::ui::test
