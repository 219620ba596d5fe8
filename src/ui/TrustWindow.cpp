/*
 * Shows the "Trust New Device" window for the head of the engine's confirmation queue. It shows
 * the peer's name, its grouped fingerprint and a count of the other waiting requests. refresh()
 * runs on every queue change, and each new head re-arms the gate on Trust through armTrustGate().
 * That gate starts a loop timer whose checkTrustGate() enables Trust only once enough time has
 * passed and that id still heads the queue. decide() reports the choice to the engine. Only
 * dismiss() lets the window actually close.
 */
#include "ui/TrustWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/trust/TrustGate.hpp"
#include "ui/Alerts.hpp"
#include "ui/Palette.hpp"

namespace lumivane::ui {

namespace {

constexpr int kContentWidth = 380;
constexpr int kPadding = 20;
constexpr int kIconSize = 28;
// The secondary texts here keep a little more of the text colour than captions do.
constexpr int kSecondaryTextPercent = 55;
const QColor kOrange(0xF0, 0x8A, 0x00);

// A shield with a padlock on it, in orange.
QPixmap lockShield(qreal ratio) {
  // The pixmap holds ratio times as many pixels, and the device pixel ratio lets the drawing below
  // use logical coordinates.
  QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = kIconSize;
  QPainterPath shield;
  shield.moveTo(s * 0.5, s * 0.04);
  shield.cubicTo(s * 0.68, s * 0.14, s * 0.82, s * 0.16, s * 0.92, s * 0.16);
  shield.cubicTo(s * 0.92, s * 0.58, s * 0.76, s * 0.82, s * 0.5, s * 0.96);
  shield.cubicTo(s * 0.24, s * 0.82, s * 0.08, s * 0.58, s * 0.08, s * 0.16);
  shield.cubicTo(s * 0.18, s * 0.16, s * 0.32, s * 0.14, s * 0.5, s * 0.04);
  p.fillPath(shield, kOrange);
  // The padlock, cut out in white.
  p.setPen(QPen(Qt::white, s * 0.07, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt angles are in sixteenths of a degree, so 0 to 180*16 draws the top half-circle, the
  // shackle.
  p.drawArc(QRectF(s * 0.38, s * 0.28, s * 0.24, s * 0.24), 0, 180 * 16);
  p.drawLine(QPointF(s * 0.38, s * 0.40), QPointF(s * 0.38, s * 0.46));
  p.drawLine(QPointF(s * 0.62, s * 0.40), QPointF(s * 0.62, s * 0.46));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(s * 0.32, s * 0.45, s * 0.36, s * 0.27), s * 0.04, s * 0.04);
  return pixmap;
}

QFont scaled(const QFont& base, qreal factor, bool bold = false) {
  QFont font = base;
  // Sizes never go below 7 points: a 7-point base scaled by 0.85 gives 5.95, which is raised to 7.
  font.setPointSizeF(std::max<qreal>(7.0, base.pointSizeF() * factor));
  font.setBold(bold);
  return font;
}

}  // namespace

TrustWindow::TrustWindow(EngineBridge& bridge, EventLoop& loop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint),
      bridge_(&bridge),
      loop_(loop) {
  setWindowTitle("Trust New Device");
  setObjectName("trustWindow");
  const QFont base = QApplication::font();

  auto* root = new QVBoxLayout(this);
  root->setSpacing(14);
  root->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* icon = new QLabel;
  // The ratio is read once at construction, so the icon keeps it if the window later moves to
  // another screen.
  icon->setPixmap(lockShield(devicePixelRatioF()));
  icon->setFixedSize(kIconSize, kIconSize);
  header->addWidget(icon, 0, Qt::AlignVCenter);
  auto* headings = new QVBoxLayout;
  headings->setSpacing(2);
  title_ = new QLabel;
  title_->setFont(scaled(base, 1.1, true));
  title_->setWordWrap(true);
  headings->addWidget(title_);
  auto* subtitle = new QLabel("A new device wants to connect via Lumivane.");
  subtitle->setFont(scaled(base, 0.92));
  makeSecondary(subtitle, kSecondaryTextPercent);
  headings->addWidget(subtitle);
  header->addLayout(headings, 1);
  root->addLayout(header);

  auto* explanation = new QLabel(
      "Confirm this fingerprint matches the one shown on that device before allowing it to "
      "control this computer.");
  explanation->setWordWrap(true);
  explanation->setFont(scaled(base, 0.96));
  root->addWidget(explanation);

  fingerprint_ = new QLabel;
  fingerprint_->setObjectName("fingerprint");
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(std::max<qreal>(7.0, base.pointSizeF() * 0.9));
  fingerprint_->setFont(mono);
  fingerprint_->setWordWrap(true);
  fingerprint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  fingerprint_->setTextFormat(Qt::PlainText);
  fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The palette colours are read once here and fixed in the style sheet, so a later palette change
  // does not reach this box.
  fingerprint_->setStyleSheet(
      QString("QLabel#fingerprint { background-color: %1; color: %2; border-radius: 6px; "
              "padding: 8px; }")
          .arg(palette().color(QPalette::Base).name(), palette().color(QPalette::Text).name()));
  root->addWidget(fingerprint_);

  moreWaiting_ = new QLabel;
  moreWaiting_->setFont(scaled(base, 0.85));
  makeSecondary(moreWaiting_, kSecondaryTextPercent);
  root->addWidget(moreWaiting_);

  auto* buttons = new QHBoxLayout;
  reject_ = new QPushButton("Reject");
  trust_ = new QPushButton("Trust");
  // Keystrokes never press either: Escape rejects (below), Trust takes only a click.
  for (QPushButton* button : {reject_, trust_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
  }
  buttons->addWidget(reject_);
  buttons->addStretch(1);
  buttons->addWidget(trust_);
  root->addLayout(buttons);
  connect(reject_, &QPushButton::clicked, this, [this] { decide(false); });
  connect(trust_, &QPushButton::clicked, this, [this] { decide(true); });

  // The width is fixed at 380 + 2 × 20 = 420, and only the height follows the text.
  setFixedWidth(kContentWidth + 2 * kPadding);
  // Focus goes to the selectable fingerprint, because neither button accepts focus.
  setFocusProxy(fingerprint_);
  connect(&bridge, &EngineBridge::pendingConfirmationsChanged, this, [this] { refresh(); });
  refresh();
}

TrustWindow::~TrustWindow() {
  // The timer's callback captures this, so it is cancelled before the window goes.
  armTimer_.cancel();
}

void TrustWindow::present() {
  // The window is only centred when hidden, so a visible window that the user moved stays where it
  // is.
  if (!isVisible()) {
    centreWhereTheUserIs(*this);
    show();
  }
  raise();
  activateWindow();
  // Where the window manager keeps another program's window in front, the window asks for
  // the user's attention instead.
  QApplication::alert(this);
}

void TrustWindow::dismiss() {
  // This is set before close() so that closeEvent lets this close through.
  dismissed_ = true;
  armTimer_.cancel();
  close();
}

void TrustWindow::refresh() {
  // The QPointer is null once the bridge is destroyed, and then nothing is read.
  if (!bridge_) return;
  const auto queue = bridge_->pendingConfirmations();
  // Left as it was: the engine closes the window when the queue empties.
  if (queue.empty()) return;
  const PeerConfirmation& head = queue.front();
  title_->setText(QString::fromUtf8("Trust \u201C") + QString::fromStdString(head.name) +
                  QString::fromUtf8("\u201D?"));
  fingerprint_->setText(QString::fromStdString(EngineBridge::groupedFingerprint(head.fingerprint)));
  // With three requests queued, the label reads "2 more waiting". With one, it is hidden.
  moreWaiting_->setVisible(queue.size() >= 2);
  moreWaiting_->setText(QString::number(queue.size() - 1) + " more waiting");
  // Trust is re-armed only when the head's id changes, so refreshes for the same head keep its
  // arming timer running.
  if (shownId_ != head.id) {
    shownId_ = head.id;
    armTrustGate(head.id);
  }
  // Trust is enabled only when the armed id matches the current head. A head that has just changed
  // stays disabled.
  trust_->setEnabled(trustEnabledFor_ == head.id);
  // A new name or fingerprint can change how many lines wrap, so the height is recomputed.
  if (isVisible()) adjustSize();
}

void TrustWindow::armTrustGate(const std::string& id) {
  // The old arming is cleared first, so nothing armed for an earlier head carries over.
  trustEnabledFor_.reset();
  trust_->setEnabled(false);
  armTimer_.cancel();
  const double shownAt = loop_.now();
  armTimer_ =
      loop_.after(TrustGate::delaySeconds, [this, id, shownAt] { checkTrustGate(id, shownAt); });
}

// If the head has changed or the queue has emptied since the timer started, this check does
// nothing.
void TrustWindow::checkTrustGate(const std::string& id, double shownAt) {
  if (!bridge_) return;
  const auto queue = bridge_->pendingConfirmations();
  if (queue.empty() || queue.front().id != id) return;
  const double now = loop_.now();
  if (!TrustGate::isClickable(shownAt, now)) {
    // The wall clock went back, or the timer came a hair early: wait out the rest.
    const double from = now < shownAt ? now : shownAt;
    // Example: shownAt 10.0 and now 10.3 leave delaySeconds − 0.3 to wait. The 0.001 floor keeps
    // the retry timer positive when the elapsed time already covers the delay.
    const double rest =
        std::clamp(TrustGate::delaySeconds - (now - from), 0.001, TrustGate::delaySeconds);
    armTimer_ = loop_.after(rest, [this, id, from] { checkTrustGate(id, from); });
    return;
  }
  trustEnabledFor_ = id;
  trust_->setEnabled(true);
}

void TrustWindow::decide(bool approve) {
  // With no head shown yet, a click or Escape does nothing.
  if (!bridge_ || !shownId_) return;
  // A click that reaches a disabled Trust (or one armed for an earlier head) decides nothing.
  if (approve && trustEnabledFor_ != shownId_) return;
  const std::string id = *shownId_;
  bridge_->resolvePeerConfirmation(id, approve);
}

void TrustWindow::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape rejects. Escape with modifiers goes to the base handler.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    decide(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

void TrustWindow::closeEvent(QCloseEvent* event) {
  // The window manager's close (Alt+F4) is no decision.
  if (!dismissed_) {
    // Ignoring the event keeps the window open until the engine dismisses it.
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace lumivane::ui
