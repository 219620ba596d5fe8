#pragma once

#include <QPointF>
#include <QWidget>

#include "engine/DisplayLayoutView.hpp"

namespace lumivane::ui {

// The layout editor's drawing area: every machine as a scaled rectangle (or its screens), the
// marks where machines touch, the selection; a drag moves the machine under the pointer, a
// click selects it.
class LayoutCanvas : public QWidget {
  Q_OBJECT

 public:
  // The smallest pointer movement that makes a press a drag, in view points.
  static constexpr double kMinimumDragDistance = 1;

  LayoutCanvas(DisplayLayoutView& model, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The area's background: the palette's shade for what lies beneath a page, deep enough that
  // the machines' white labels stay readable.
  QColor backgroundColor() const;

 signals:
  // The model changed through this area (a drag step, its end, a click).
  void edited();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void paintMachine(QPainter& painter, const std::string& id) const;

  DisplayLayoutView& model_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressAt_;
};

}  // namespace lumivane::ui
