/*
 * Builds the layout dialog around a DisplayLayoutView that the bridge creates with accept() as its
 * dismiss callback: a title and hint, the LayoutCanvas drawing that model, a row naming the
 * neighbour at each edge, a row of buttons for unplaced machines, and Remove, Cancel and Save.
 * Canvas edits, Remove, placing a machine and engine changes seen through the model all end in
 * refresh(), which rereads the model and brings the rows, the Remove button and the canvas up to
 * date. Cancel rejects the dialog directly; Save goes through the model's saveAndDismiss.
 */
#include "ui/DisplayLayoutEditor.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/LayoutCanvas.hpp"
#include "ui/Palette.hpp"

namespace lumivane::ui {

namespace {

constexpr int kPadding = 20;
// Names in the edge row are cut short beyond this, so that four long names still fit.
constexpr int kEdgeNameWidth = 80;

// Both roles are set so that one helper colours labels (WindowText) and push buttons such as
// Remove (ButtonText).
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::ButtonText, color);
  widget->setPalette(p);
}

// Scales the widget's own point size, so a 13 pt font gives an 11.05 pt caption.
QFont captionFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

// The parent takes ownership of the label; the colour comes from the label's own palette.
QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(captionFont(label));
  setTextColor(label, secondaryTextColor(*label));
  return label;
}

// A circle with a plus in it, in the button's text colour.
QIcon plusCircle(const QWidget* widget, int size) {
  // The pixmap is made at physical resolution and tagged with the ratio, so at ratio 2 a 12-unit
  // icon is 24×24 pixels painted in 12×12 logical units.
  const qreal ratio = widget->devicePixelRatioF();
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(widget->palette().color(QPalette::ButtonText), 1.2));
  // Inset by 0.8 so that half of the 1.2-wide pen (0.6) stays inside the pixmap; at size 12 the
  // arms are 2.88 long, a plus 5.76 across.
  const QRectF circle(0.8, 0.8, size - 1.6, size - 1.6);
  painter.drawEllipse(circle);
  const QPointF c = circle.center();
  const double arm = size * 0.24;
  painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
  painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
  return QIcon(pixmap);
}

}  // namespace

// model_ is set in the initialiser list, before the body runs, because the canvas and every row
// below read it.
DisplayLayoutEditor::DisplayLayoutEditor(EngineBridge& bridge, QWidget* parent)
    : QDialog(parent), model_(bridge.displayLayoutView([this] { accept(); })) {
  setWindowTitle("Display Layout");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(12);
  // The dialog follows its layout's size hint, so hiding the unplaced row or the Remove button
  // shrinks it.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* title = new QLabel("Display Layout", this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  column->addWidget(title);
  column->addWidget(caption("Drag any display to match your physical arrangement.", this));

  canvas_ = new LayoutCanvas(*model_, this);
  column->addWidget(canvas_);

  auto* edges = new QHBoxLayout;
  buildEdgeRow(edges);
  column->addLayout(edges);

  unplacedRow_ = new QWidget(this);
  unplacedLayout_ = new QHBoxLayout(unplacedRow_);
  unplacedLayout_->setContentsMargins(0, 0, 0, 0);
  unplacedLayout_->setSpacing(6);
  column->addWidget(unplacedRow_);

  auto* buttons = new QHBoxLayout;
  removeButton_ = new QPushButton(this);
  // Only Save is a default button, so Enter saves whichever button has the focus.
  removeButton_->setAutoDefault(false);
  setTextColor(removeButton_, QColor(0xd7, 0x26, 0x1e));
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setAutoDefault(false);
  saveButton_ = new QPushButton("Save", this);
  saveButton_->setDefault(true);
  buttons->addWidget(removeButton_);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(saveButton_);
  column->addLayout(buttons);

  connect(canvas_, &LayoutCanvas::edited, this, [this] { refresh(); });
  connect(removeButton_, &QPushButton::clicked, this, [this] {
    // With nothing selected the click only refreshes.
    if (const auto& selected = model_->selectedId()) model_->stageRemoval(*selected);
    refresh();
  });
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(saveButton_, &QPushButton::clicked, this, [this] { model_->saveAndDismiss(); });
  // The returned handle is kept for the dialog's lifetime; engine changes then refresh the rows.
  engineWatch_ = model_->observeEngine([this] { refresh(); });
  // Fills the edge labels, the unplaced row and the Remove button before the dialog is first
  // shown.
  refresh();
}

DisplayLayoutEditor::~DisplayLayoutEditor() = default;

void DisplayLayoutEditor::buildEdgeRow(QHBoxLayout* row) {
  row->setSpacing(14);
  row->addStretch(1);
  // One caption and one value label per edge; the value labels are kept by edge so refresh() can
  // rewrite them.
  for (SelectedEdge edge : kAllEdges) {
    auto* item = new QHBoxLayout;
    item->setSpacing(4);
    item->addWidget(caption(
        QString::fromUtf8(rawValue(edge).data(), static_cast<int>(rawValue(edge).size())) + ":",
        this));
    auto* value = new QLabel(this);
    value->setFont(captionFont(value));
    item->addWidget(value);
    row->addLayout(item);
    edgeValues_[edge] = value;
  }
  row->addStretch(1);
}

void DisplayLayoutEditor::refresh() {
  // An edge missing from the map has no neighbour and shows "(none)".
  const auto adjacency = model_->localAdjacency();
  for (auto& [edge, label] : edgeValues_) {
    const auto found = adjacency.find(edge);
    if (found != adjacency.end()) {
      const QString name = QString::fromStdString(found->second);
      // A long name is cut to 80 pixels with an ellipsis, and the tooltip keeps it whole.
      label->setText(QFontMetrics(label->font()).elidedText(name, Qt::ElideRight, kEdgeNameWidth));
      label->setToolTip(name);
      // The normal colour is set again because an earlier refresh may have faded this label.
      setTextColor(label, palette().color(QPalette::WindowText));
    } else {
      label->setText("(none)");
      label->setToolTip(QString());
      QColor faint = secondaryTextColor(*this);
      faint.setAlphaF(0.45f);
      setTextColor(label, faint);
    }
  }
  refreshUnplaced();

  const auto& selected = model_->selectedId();
  // Remove is offered only for a selected machine other than this computer.
  const bool removable = selected && *selected != model_->deviceId();
  removeButton_->setVisible(removable);
  if (removable)
    removeButton_->setText(
        QString::fromStdString("Remove \u201C" + model_->hostname(*selected) + "\u201D"));
  canvas_->update();
}

void DisplayLayoutEditor::refreshUnplaced() {
  const std::vector<std::string> ids = model_->unplacedIds();
  unplacedRow_->setVisible(!ids.empty());
  // The buttons are rebuilt only when the list changes, so a refresh that leaves the list alone
  // keeps the existing ones.
  if (ids == shownUnplaced_) return;
  shownUnplaced_ = ids;
  // deleteLater, not delete: a place button's click handler calls refresh(), and the button must
  // not be destroyed while its own signal is running.
  while (QLayoutItem* item = unplacedLayout_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  unplacedButtons_.clear();
  if (ids.empty()) return;
  unplacedLayout_->addWidget(caption("Unplaced:", unplacedRow_));
  for (const auto& id : ids) {
    auto* button = new QPushButton(QString::fromStdString(model_->hostname(id)), unplacedRow_);
    button->setAutoDefault(false);
    button->setFont(captionFont(button));
    button->setIcon(plusCircle(button, 12));
    button->setToolTip(kPlaceTooltip);
    // The id is captured by value because ids is local to this call.
    connect(button, &QPushButton::clicked, this, [this, id] {
      model_->place(id);
      refresh();
    });
    unplacedLayout_->addWidget(button);
    unplacedButtons_.push_back(button);
  }
  unplacedLayout_->addStretch(1);
}

}  // namespace lumivane::ui
