#include "ui/FallbackWindow.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/StatusIcons.hpp"

namespace lumivane::ui {
namespace {

// `text` with a break allowed between any two characters of a word too wide for `width`.
QString breakableAnywhere(const QString& text, const QFontMetrics& metrics, int width) {
  QString out;
  for (const QString& word : text.split(' ')) {
    if (!out.isEmpty()) out += ' ';
    if (metrics.horizontalAdvance(word) <= width) {
      out += word;
      continue;
    }
    for (qsizetype i = 0; i < word.size(); ++i) {
      out += word[i];
      // Never inside a surrogate pair.
      if (!word[i].isHighSurrogate()) out += QChar(0x200B);
    }
  }
  return out;
}

}  // namespace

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
  const int widestRow = widestRowWidth();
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
        // A warning may carry another program's words or a peer's name, of any length: such a
        // line wraps, so that the window never grows past the screen and cuts it off there.
        if (label->sizeHint().width() > widestRow) {
          label->setText(breakableAnywhere(text, label->fontMetrics(), widestRow));
          label->setWordWrap(true);
          label->setFixedWidth(widestRow);
        }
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

int FallbackWindow::widestRowWidth() const {
  const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  const int available = where ? where->availableGeometry().width() : 1024;
  // Room for the window's frame and margins; never so narrow that a short line wraps.
  return std::max(fontMetrics().averageCharWidth() * 40, available * 2 / 3);
}

void FallbackWindow::closeEvent(QCloseEvent* event) {
  // Without a tray this window is the program's only face.
  event->ignore();
  showMinimized();
}

void FallbackWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
    setWindowIcon(statusIcon(iconForm(bridge_.menuState()), panelIsDark()));
  // Which lines wrap depends on the font.
  if (event->type() == QEvent::FontChange && body_) rebuild();
  QWidget::changeEvent(event);
}

}  // namespace lumivane::ui
