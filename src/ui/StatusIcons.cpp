#include "ui/StatusIcons.hpp"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

// The icons are linked in from a static library, where nothing refers to them by itself.
static void loadIconResources() {
  static const bool loaded = [] {
    Q_INIT_RESOURCE(ui);
    return true;
  }();
  (void)loaded;
}

namespace lumivane::ui {

namespace {

// A plain drawing of the same idea, for a system without the SVG icon plugin: the menu never
// lacks an icon.
QIcon drawnIcon(IconForm form, bool darkPanel) {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (form == IconForm::warning) {
    p.setBrush(QColor("#ffc400"));
    p.setPen(QPen(QColor("#b38600"), 1.2));
    p.drawPolygon(QPolygonF({{11, 2.2}, {20.6, 19.2}, {1.4, 19.2}}));
    p.setBrush(QColor("#2b2b2b"));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(10, 7.5, 2, 6.5));
    p.drawEllipse(QPointF(11, 16.4), 1.2, 1.2);
  } else {
    const QColor stroke = form == IconForm::connected ? QColor("#1f5fbf")
                          : darkPanel                 ? QColor("#ececec")
                                                      : QColor("#2b2b2b");
    if (form == IconForm::idle) {
      // A halo of the other tone: the palette's guess at the panel may be wrong.
      QColor halo = darkPanel ? QColor(Qt::black) : QColor(Qt::white);
      halo.setAlphaF(0.35f);
      p.setPen(QPen(halo, 3.25));
      p.drawRoundedRect(QRectF(1.75, 4.75, 9, 7), 1, 1);
      p.drawRoundedRect(QRectF(11.25, 7.75, 9, 7), 1, 1);
    }
    p.setPen(QPen(stroke, 1.5));
    p.setBrush(form == IconForm::connected ? QBrush(QColor("#3d8bfd")) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(QRectF(1.75, 4.75, 9, 7), 1, 1);
    p.drawRoundedRect(QRectF(11.25, 7.75, 9, 7), 1, 1);
    if (form == IconForm::connected) {
      p.setBrush(QColor("#2fb344"));
      p.setPen(QPen(Qt::white, 1));
      p.drawEllipse(QPointF(18, 4.5), 3.2, 3.2);
    }
  }
  return QIcon(pixmap);
}

}  // namespace

bool panelIsDark() {
  const QColor window = QApplication::palette().color(QPalette::Window);
  return window.lightnessF() < 0.5;
}

QIcon statusIcon(IconForm form, bool darkPanel) {
  loadIconResources();
  QString name;
  switch (form) {
    case IconForm::idle:
      name = darkPanel ? "idle-dark" : "idle-light";
      break;
    case IconForm::connected:
      name = "connected";
      break;
    case IconForm::warning:
      name = "warning";
      break;
  }
  QIcon icon(":/lumivane/icons/" + name + ".svg");
  // Without the SVG plugin the icon has no pixmap to give.
  if (icon.pixmap(22, 22).isNull()) return drawnIcon(form, darkPanel);
  return icon;
}

}  // namespace lumivane::ui
