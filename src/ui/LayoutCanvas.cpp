/*
 * Paints the display layout held by a DisplayLayoutView and turns pointer input into edits of that
 * model. paintEvent clips to a rounded frame, fills the background, draws the adjacency strips,
 * then this machine and then each peer, and finally an unclipped outline. A left press only
 * records where it happened; moving at least kMinimumDragDistance makes it a drag, whose every
 * step goes to the model, and a release either ends the drag or counts as a tap. Each change to
 * the model is followed by update() and the edited() signal.
 */
#include "ui/LayoutCanvas.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/Palette.hpp"

namespace lumivane::ui {

namespace {

// Thickness of each adjacency strip, in view points.
constexpr double kMarkThickness = 5;
// Corner radius shared by machine and screen shapes.
constexpr double kCornerRadius = 4;

QRectF toQt(const Rect& r) {
  return QRectF(r.x, r.y, r.w, r.h);
}

// The model's colour components pass straight to fromRgbF, and `opacity` becomes the alpha.
QColor toQt(const DisplayLayoutView::Color& c, double opacity) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                          static_cast<float>(c.blue), static_cast<float>(opacity));
}

QColor white(double opacity) {
  return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}

// Sizes are in view points, the units the whole drawing is laid out in.
QFont systemFont(const QWidget* widget, int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = widget->font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// Width × height in whole points, as the machines are labelled.
QString dimensions(double w, double h) {
  // The fractions are truncated, so 1920.7 by 1080.2 reads "1920×1080".
  return QString::number(static_cast<long long>(std::trunc(w))) + QChar(0x00D7) +
         QString::number(static_cast<long long>(std::trunc(h)));
}

// One line of text centred on `centre`, shortened with an ellipsis to fit `width`.
void centredText(QPainter& painter, const QString& text, QPointF centre, double width) {
  const QFontMetricsF metrics(painter.font());
  // Two points of margin on each side; a width under 4 is clamped to 0 so that elidedText never
  // gets a negative width.
  const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(width - 4, 0.0));
  const double height = metrics.height();
  // A box one line tall and `width` wide, centred on `centre`, so AlignCenter puts the text's
  // middle there.
  painter.drawText(QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height),
                   Qt::AlignCenter, shown);
}

// The strip pairs along the touching edges of two machines' view rectangles.
void paintAdjacency(QPainter& painter, const QRectF& a, const QRectF& b, SelectedEdge edge) {
  // A translucent yellow at 85% opacity.
  const QColor yellow = QColor::fromRgbF(1.0f, 0.8f, 0.0f, 0.85f);
  const double t = kMarkThickness;
  switch (edge) {
    case SelectedEdge::top:
    case SelectedEdge::bottom: {
      // The strips cover only the horizontal overlap of the two rectangles. For a spanning 0..100
      // and b spanning 60..160 the strips run from 60 to 100, 40 wide; with no overlap nothing is
      // drawn.
      const double x0 = std::max(a.left(), b.left()), x1 = std::min(a.right(), b.right());
      if (x1 - x0 <= 0) return;
      const bool top = edge == SelectedEdge::top;
      // Each strip lies inside its own rectangle. For top, a's runs along its top edge and b's
      // along its bottom edge, so b is the one above; bottom is the mirror of this.
      painter.fillRect(QRectF(x0, top ? a.top() : a.bottom() - t, x1 - x0, t), yellow);
      painter.fillRect(QRectF(x0, top ? b.bottom() - t : b.top(), x1 - x0, t), yellow);
      return;
    }
    case SelectedEdge::left:
    case SelectedEdge::right: {
      const double y0 = std::max(a.top(), b.top()), y1 = std::min(a.bottom(), b.bottom());
      if (y1 - y0 <= 0) return;
      const bool right = edge == SelectedEdge::right;
      // For right, a's strip runs inside its right edge and b's inside its left edge; left is the
      // mirror.
      painter.fillRect(QRectF(right ? a.right() - t : a.left(), y0, t, y1 - y0), yellow);
      painter.fillRect(QRectF(right ? b.left() : b.right() - t, y0, t, y1 - y0), yellow);
      return;
    }
  }
}

}  // namespace

LayoutCanvas::LayoutCanvas(DisplayLayoutView& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  // The size is fixed at the model's canvas size, so the pointer positions handed to the model are
  // in the same units it lays the machines out in.
  setFixedSize(sizeHint());
  setCursor(Qt::OpenHandCursor);
  // Move events then arrive only while a button is held down, and mouseMoveEvent also checks
  // pressed_.
  setMouseTracking(false);
}

QSize LayoutCanvas::sizeHint() const {
  return QSize(static_cast<int>(DisplayLayoutView::canvasW),
               static_cast<int>(DisplayLayoutView::canvasH));
}

QColor LayoutCanvas::backgroundColor() const {
  // darker(140) divides the shade's brightness by 1.4.
  return palette().color(QPalette::Dark).darker(140);
}

void LayoutCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF area(0, 0, DisplayLayoutView::canvasW, DisplayLayoutView::canvasH);
  QPainterPath frame;
  frame.addRoundedRect(area, 8, 8);
  // Everything up to the outline stays inside the rounded frame.
  painter.setClipPath(frame);
  painter.fillRect(area, backgroundColor());

  // The strips go first so that the machine shapes paint over them.
  for (const auto& pair : model_.adjPairs())
    paintAdjacency(painter, toQt(model_.canvasRect(pair.a)), toQt(model_.canvasRect(pair.b)),
                   pair.edge);

  // This machine is drawn before the peers, so a peer that overlaps it is painted on top.
  paintMachine(painter, model_.deviceId());
  for (const auto& id : model_.peerIds())
    paintMachine(painter, id);

  // The outline is drawn without clipping, inset half a point so that the 1-point stroke falls on
  // whole pixels.
  painter.setClipping(false);
  QColor secondary = secondaryTextColor(*this);
  secondary.setAlphaF(0.25f);
  painter.setPen(QPen(secondary, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void LayoutCanvas::paintMachine(QPainter& painter, const std::string& id) const {
  const bool isThis = id == model_.deviceId();
  const QRectF r = toQt(model_.canvasRect(id));
  const DisplayLayoutView::Color color = model_.rectColor(id);
  const bool online = model_.isOnline(id);
  // An offline machine is drawn at 40% opacity and with a dashed stroke.
  const double alpha = online ? 1.0 : 0.4;
  // The stroke is thicker for this machine and for the one being dragged.
  const double width = isThis || model_.draggingId() == id ? 2.5 : 2;

  // Dividing the dash pattern by the width keeps dashes at 6 points and gaps at 4 for either
  // width: at 2.5 the pattern is {2.4, 1.6}.
  QPen stroke(toQt(color, alpha), width);
  stroke.setJoinStyle(Qt::MiterJoin);
  stroke.setMiterLimit(10);
  // Qt measures dashes in pen widths.
  if (!online) stroke.setDashPattern({6 / width, 4 / width});
  // Each shape is filled with the same colour at 18% of the stroke's alpha.
  const auto shape = [&](const QRectF& rect) {
    painter.setPen(stroke);
    painter.setBrush(toQt(color, alpha * 0.18));
    painter.drawRoundedRect(rect, kCornerRadius, kCornerRadius);
  };

  // Screen rectangles are in the machine's own units. Scaling them and offsetting by r's corner
  // places them in view points: with scale 0.1, a 1920×1080 screen at (1920, 0) becomes a 192×108
  // box 192 points right of r's left edge.
  const double scale = model_.fixedScale();
  // Without a screen list the machine is drawn as one rectangle.
  if (const auto screens = model_.screenRects(id)) {
    for (const Rect& s : *screens) {
      const QRectF v(r.x() + s.x * scale, r.y() + s.y * scale, s.w * scale, s.h * scale);
      shape(v);
      // Only screens big enough to hold it get a size label, set 9 points above their bottom edge.
      if (v.width() > 40 && v.height() > 18) {
        painter.setFont(systemFont(this, 8));
        painter.setPen(white(0.55));
        centredText(painter, dimensions(s.w, s.h), QPointF(v.center().x(), v.bottom() - 9),
                    v.width());
      }
    }
  } else {
    shape(r);
  }

  // The selection ring lies 2.5 points outside the machine's rectangle.
  if (model_.selectedId() == id) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r.adjusted(-2.5, -2.5, 2.5, 2.5), 6, 6);
  }

  // Too small a rectangle gets no text; otherwise the name sits 7 points above the centre and the
  // overall size 7 points below it.
  if (r.width() > 36 && r.height() > 22) {
    const QString name = QString::fromStdString(model_.label(id));
    painter.setFont(systemFont(this, 10, QFont::DemiBold));
    painter.setPen(white(1));
    centredText(painter, name, QPointF(r.center().x(), r.center().y() - 7), r.width());
    const Size size = model_.displaySize(id);
    painter.setFont(systemFont(this, 9));
    painter.setPen(white(0.65));
    centredText(painter, dimensions(size.w, size.h), QPointF(r.center().x(), r.center().y() + 7),
                r.width());
  }
}

void LayoutCanvas::mousePressEvent(QMouseEvent* event) {
  // Other buttons neither start a press nor, at release, end one.
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragging_ = false;
  pressAt_ = event->position();
}

void LayoutCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const QPointF at = event->position();
  if (!dragging_) {
    const QPointF moved = at - pressAt_;
    // Below the threshold the press can still be a tap. Once crossed, dragging_ stays set until
    // release.
    if (std::hypot(moved.x(), moved.y()) < kMinimumDragDistance) return;
    dragging_ = true;
  }
  // Each step passes the original press point with the current one, not the movement since the
  // last step.
  model_.dragChanged({pressAt_.x(), pressAt_.y()}, {at.x(), at.y()});
  update();
  emit edited();
}

void LayoutCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) return;
  pressed_ = false;
  // A press that never became a drag is a tap at the release point.
  if (dragging_) {
    dragging_ = false;
    model_.dragEnded();
  } else {
    model_.tap({event->position().x(), event->position().y()});
  }
  update();
  emit edited();
}

}  // namespace lumivane::ui
