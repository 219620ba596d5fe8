#include "ui/FallbackWindow.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/StatusIcons.hpp"

namespace lumivane::ui {

FallbackWindow::FallbackWindow(EngineBridge& bridge, Perform perform, QWidget* parent)
    : QWidget(parent), bridge_(bridge), perform_(std::move(perform)) {
  setWindowTitle("Lumivane");
  outer_ = new QVBoxLayout(this);
  outer_->setSizeConstraint(QLayout::SetFixedSize);
  connect(&bridge_, &EngineBridge::menuStateChanged, this, &FallbackWindow::rebuild);
  rebuild();
}

void FallbackWindow::rebuild() {
  const MenuState state = bridge_.menuState();
  rows_ = menuRows(state);
  setWindowIcon(statusIcon(iconForm(state), panelIsDark()));
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  rowWidgets_.clear();
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  for (const MenuRow& row : rows_) {
    const QString text = QString::fromStdString(row.text);
    QWidget* widget = nullptr;
    switch (row.kind) {
      case MenuRow::Kind::separator: {
        auto* line = new QFrame(body_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        layout->addWidget(line);
        rowWidgets_.push_back(nullptr);
        continue;
      }
      case MenuRow::Kind::text: {
        auto* label = new QLabel(text, body_);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widget = label;
        break;
      }
      case MenuRow::Kind::button: {
        auto* button = new QPushButton(text, body_);
        button->setEnabled(row.enabled);
        const MenuAction what = row.action;
        connect(button, &QPushButton::clicked, this, [this, what] { perform_(what); });
        widget = button;
        break;
      }
      case MenuRow::Kind::checkBox: {
        auto* box = new QCheckBox(text, body_);
        box->setChecked(row.checked);
        box->setEnabled(row.enabled);
        const MenuAction what = row.action;
        // The box shows the model's state, not the click: the rebuild that follows sets it.
        connect(box, &QCheckBox::clicked, this, [this, box, what, checked = row.checked] {
          box->setChecked(checked);
          perform_(what);
        });
        widget = box;
        break;
      }
    }
    if (!row.toolTip.empty()) widget->setToolTip(QString::fromStdString(row.toolTip));
    layout->addWidget(widget);
    rowWidgets_.push_back(widget);
  }
  outer_->addWidget(body_);
  // Added to a window that may already show: shown now, not on the next turn of the loop.
  body_->show();
}

void FallbackWindow::closeEvent(QCloseEvent* event) {
  // Without a tray this window is the program's only face.
  event->ignore();
  showMinimized();
}

void FallbackWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
    setWindowIcon(statusIcon(iconForm(bridge_.menuState()), panelIsDark()));
  QWidget::changeEvent(event);
}

}  // namespace lumivane::ui
