/*
 * Shows the heads-up windows on X11: a sender indicator pill, an input-degraded banner pill and
 * dimming overlays, one per screen. All of them are override-redirect tool-tip windows with an
 * empty X input shape, so the pointer passes through them. A pill is rebuilt whenever the
 * compositing state differs from the one it was made for: translucent when a compositing manager
 * runs, opaque and cut by a mask when none does. Positions come from HeadsUpPlacement in a space
 * whose origin is the primary screen's top-left and are shifted back onto the X screen. Dimming
 * needs a compositing manager; without one it is skipped and logged.
 */
#include "ui/HeadsUpWindows.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QBitmap>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <optional>

#include "core/layout/HeadsUpPlacement.hpp"

// Xlib's macros clash with Qt names; it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shapeconst.h>

namespace lumivane::ui {

namespace {

namespace P = HeadsUpPlacement;

// Override-redirect tool-tip windows: no window manager manages them, so they never get the
// focus, a task-bar entry or a place in the window switcher, and a raise puts them above
// every managed window, full-screen ones included.
constexpr Qt::WindowFlags kFlags = Qt::ToolTip | Qt::FramelessWindowHint |
                                   Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                                   Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;

// Null when there is no application or it is not running on X11; callers then skip their X calls.
Display* xDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// Common to every window here: never activated, never a target of the pointer. The empty
// input shape is what makes the X server pass clicks to the window below.
void makeInert(QWidget* window) {
  window->setWindowFlags(kFlags);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TransparentForMouseEvents);
  window->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  window->setFocusPolicy(Qt::NoFocus);
}

// Sets the input shape to a region with no rectangles, so the window takes no pointer input; the
// flush sends it to the server at once.
void clearInputShape(QWidget* window) {
  Display* display = xDisplay();
  if (!display) return;
  // winId() creates the native window if there is none yet, so this works before the first show.
  const auto id = static_cast<::Window>(window->winId());
  XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
  XFixesSetWindowShapeRegion(display, id, ShapeInput, 0, 0, empty);
  XFixesDestroyRegion(display, empty);
  XFlush(display);
}

QColor rgba(double r, double g, double b, double a) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(a));
}

QFont systemFont(int pixels, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// A frame given with its origin at the lower-left corner, y upward, within a window of
// `height`, as Qt's top-left one.
QRect fromBottomLeft(int x, int y, int w, int h, int height) {
  // In a window 40 high, a frame at y 10 and 14 high has its top at 40 − 10 − 14 = 16.
  return {x, height - y - h, w, h};
}

// The rounded body of the indicator and the banner.
class Pill final : public QWidget {
 public:
  Pill(Size size, QColor colour, int radius, bool composited)
      : colour_(colour), radius_(radius), composited_(composited) {
    makeInert(this);
    // The placement size is truncated to whole pixels.
    setFixedSize(static_cast<int>(size.w), static_cast<int>(size.h));
    if (composited_) {
      setAttribute(Qt::WA_TranslucentBackground);
    } else {
      // Without compositing, alpha would show as whatever lay below when the window was
      // mapped: the pill is opaque and its outline is cut by the shape extension.
      colour_.setAlphaF(1);
      // The bitmap is set inside the rounded rectangle and clear outside it, so setMask trims the
      // window to the pill's outline.
      QBitmap mask(this->size());
      mask.fill(Qt::color0);
      QPainter painter(&mask);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::color1);
      painter.drawRoundedRect(rect(), radius_, radius_);
      painter.end();
      setMask(mask);
    }
  }
  bool composited() const { return composited_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Antialiasing is used only when composited, because the one-bit mask would cut soft edge
    // pixels anyway.
    painter.setRenderHint(QPainter::Antialiasing, composited_);
    // Source mode replaces pixels instead of blending, so the transparent fill clears earlier
    // contents before the pill is drawn.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawRoundedRect(rect(), radius_, radius_);
  }

 private:
  QColor colour_;
  int radius_;
  bool composited_;
};

class DimOverlay final : public QWidget {
 public:
  // Given 1 − level by dimDisplays, so level 0.3 gives black at alpha 0.7.
  explicit DimOverlay(double alpha) : colour_(rgba(0, 0, 0, alpha)) {
    makeInert(this);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

// A single-line static text: no wrapping, no selection, no pointer.
QLabel* staticLabel(QWidget* parent, const QString& text, QColor colour, const QFont& font,
                    const QRect& frame, Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  // Plain text, so a message is never read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setFont(font);
  label->setAlignment(alignment);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setGeometry(frame);
  return label;
}

// The displays in the program's display space: the primary display's top-left corner is the
// origin. `origin` is where that lies on the X screen.
struct ScreenSpace {
  std::vector<P::Screen> screens;
  std::optional<std::size_t> main;
  QPoint origin;
};

// If there is no primary screen, the origin stays at (0, 0) and main stays empty. With the primary
// at (1920, 0) and another screen at (0, 0), that other screen lies at (−1920, 0) in this space.
// Each screen carries both its full and its available geometry.
ScreenSpace screenSpace() {
  ScreenSpace space;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) space.origin = primary->geometry().topLeft();
  const auto toSpace = [&](const QRect& r) {
    return Rect{static_cast<double>(r.x() - space.origin.x()),
                static_cast<double>(r.y() - space.origin.y()), static_cast<double>(r.width()),
                static_cast<double>(r.height())};
  };
  const auto screens = QGuiApplication::screens();
  for (qsizetype i = 0; i < screens.size(); ++i) {
    if (screens[i] == primary) space.main = static_cast<std::size_t>(i);
    space.screens.push_back(
        {toSpace(screens[i]->geometry()), toSpace(screens[i]->availableGeometry())});
  }
  return space;
}

void moveTo(QWidget* window, const std::optional<Point>& at, QPoint origin) {
  // With no placement the window stays where it was.
  if (!at) return;
  // Floored, then shifted back from display space onto the X screen.
  window->move(static_cast<int>(std::floor(at->x)) + origin.x(),
               static_cast<int>(std::floor(at->y)) + origin.y());
}

// Hidden at once and deleted on a later turn of the event loop; null is ignored.
void release(QWidget* window) {
  if (!window) return;
  window->hide();
  window->deleteLater();
}

}  // namespace

HeadsUpWindows::HeadsUpWindows(Log log) : log_(std::move(log)) {}

// The pills are created without a parent, so nothing else deletes them; deleting a null pointer
// does nothing.
HeadsUpWindows::~HeadsUpWindows() {
  removeDimming();
  delete sender_.data();
  delete banner_.data();
}

bool HeadsUpWindows::compositingManagerRunning() {
  Display* display = xDisplay();
  if (!display) return false;
  // Under the EWMH convention a compositing manager owns the _NET_WM_CM_S<screen> selection, so an
  // owner means one is running.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

void HeadsUpWindows::ensureSenderIndicator(bool composited) {
  // An existing pill is kept unless the compositing state changed; a rebuilt one keeps its current
  // text.
  if (sender_ && senderComposited_ == composited) return;
  // The first pill shows a default text until showSenderText sets one.
  const QString text = senderLabel_ ? senderLabel_->text() : QString("Controlling Remote Machine");
  release(sender_);
  const int height = static_cast<int>(P::senderIndicatorSize.h);
  auto* pill = new Pill(P::senderIndicatorSize, rgba(0.05, 0.35, 0.85, 0.88), 17, composited);
  staticLabel(pill, QString::fromUtf8("\u25CF"), rgba(0.4, 0.85, 1.0, 1.0),
              systemFont(10, QFont::Bold), fromBottomLeft(14, 10, 14, 14, height),
              Qt::AlignLeft | Qt::AlignVCenter);
  senderLabel_ =
      staticLabel(pill, text, Qt::white, systemFont(13, QFont::DemiBold),
                  fromBottomLeft(32, 8, 186, 18, height), Qt::AlignLeft | Qt::AlignVCenter);
  sender_ = pill;
  senderComposited_ = composited;
  clearInputShape(pill);
}

void HeadsUpWindows::ensureBanner(bool composited) {
  if (banner_ && bannerComposited_ == composited) return;
  // A rebuilt banner keeps its text; a new one starts empty.
  const QString text = bannerLabel_ ? bannerLabel_->text() : QString();
  release(banner_);
  const int height = static_cast<int>(P::inputDegradedBannerSize.h);
  auto* pill = new Pill(P::inputDegradedBannerSize, rgba(0.85, 0.45, 0.05, 0.92), 19, composited);
  bannerLabel_ = staticLabel(pill, text, Qt::white, systemFont(13, QFont::DemiBold),
                             fromBottomLeft(16, 10, 428, 18, height), Qt::AlignCenter);
  banner_ = pill;
  bannerComposited_ = composited;
  clearInputShape(pill);
}

void HeadsUpWindows::placeSenderIndicator() {
  if (!sender_) return;
  const auto space = screenSpace();
  moveTo(sender_, P::senderIndicatorOrigin(space.screens, space.main), space.origin);
}

void HeadsUpWindows::placeBanner() {
  if (!banner_) return;
  const auto space = screenSpace();
  // The pointer is moved into the same display space as the screens before placement.
  const QPoint mouse = QCursor::pos() - space.origin;
  moveTo(banner_,
         P::inputDegradedBannerOrigin(
             space.screens, {static_cast<double>(mouse.x()), static_cast<double>(mouse.y())},
             space.main),
         space.origin);
}

// Every show raises the window again, since other windows may have been raised above it since the
// last show.
void HeadsUpWindows::bringForward(QWidget* window) {
  window->show();
  window->raise();
  // Shapes set before the window was mapped stay, but Qt may set its own on mapping.
  clearInputShape(window);
  // The overlays stand above the heads-up windows.
  for (const auto& overlay : overlays_)
    if (overlay) overlay->raise();
}

void HeadsUpWindows::showSenderText(const std::string& text) {
  // Compositing is checked on every show, so a manager started or stopped since the last one gets
  // a rebuilt pill.
  ensureSenderIndicator(compositingManagerRunning());
  // senderLabel_ is set once ensureSenderIndicator has returned.
  senderLabel_->setText(QString::fromStdString(text));
  placeSenderIndicator();
  bringForward(sender_);
}

void HeadsUpWindows::showSenderIndicator(const std::string& text) {
  showSenderText(text);
}

void HeadsUpWindows::flashError(const std::string& message) {
  // An error uses the same pill and replaces its text.
  showSenderText(message);
}

void HeadsUpWindows::hideSenderIndicator() {
  // Only hidden: the pill is kept and reused by the next show.
  if (sender_) sender_->hide();
}

void HeadsUpWindows::showInputDegradedBanner(const std::string& text) {
  ensureBanner(compositingManagerRunning());
  const QString full = QString::fromStdString(text);
  // Cut to the label's width with an ellipsis, because the banner's label never wraps.
  bannerLabel_->setText(
      bannerLabel_->fontMetrics().elidedText(full, Qt::ElideRight, bannerLabel_->width()));
  placeBanner();
  bringForward(banner_);
}

void HeadsUpWindows::hideInputDegradedBanner() {
  if (banner_) banner_->hide();
}

void HeadsUpWindows::dimDisplays(double level) {
  // Earlier overlays are removed first, so repeated calls never stack.
  removeDimming();
  if (!compositingManagerRunning()) {
    log_(
        "Desktop: no compositing manager is running, so the displays are not dimmed (an "
        "opaque overlay would black them out).");
    return;
  }
  for (QScreen* screen : QGuiApplication::screens()) {
    auto* overlay = new DimOverlay(1 - level);
    overlay->setScreen(screen);
    overlay->setGeometry(screen->geometry());
    // Cleared before and again after mapping, because Qt may set its own shape when the window is
    // mapped.
    clearInputShape(overlay);
    overlay->show();
    overlay->raise();
    clearInputShape(overlay);
    overlays_.emplace_back(overlay);
  }
}

void HeadsUpWindows::removeDimming() {
  for (const auto& overlay : overlays_)
    release(overlay);
  // Cleared after releasing, so bringForward no longer raises the released overlays.
  overlays_.clear();
}

}  // namespace lumivane::ui
