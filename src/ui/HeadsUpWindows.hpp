#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ports/HeadsUp.hpp"
#include "ports/Overlays.hpp"

namespace lumivane::ui {

// The heads-up windows and the dim overlays on an X11 desktop. None of them takes the focus
// or a click, none shows in a task bar or window switcher, and they stand above full-screen
// windows. Translucency needs a compositing manager: with one the pills are translucent and
// rounded and the overlays dim; without one the pills are opaque with a rounded outline cut
// by the X shape extension, and dimming is skipped, since an opaque overlay would black the
// display out instead of dimming it.
class HeadsUpWindows final : public HeadsUp, public Overlays {
 public:
  using Log = std::function<void(const std::string&)>;

  // `log` receives the adapter's own lines (dimming skipped for want of compositing).
  explicit HeadsUpWindows(Log log);
  ~HeadsUpWindows() override;
  HeadsUpWindows(const HeadsUpWindows&) = delete;
  HeadsUpWindows& operator=(const HeadsUpWindows&) = delete;

  void showSenderIndicator(const std::string& text) override;
  void hideSenderIndicator() override;
  void flashError(const std::string& message) override;
  void showInputDegradedBanner(const std::string& text) override;
  void hideInputDegradedBanner() override;
  void dimDisplays(double level) override;
  void removeDimming() override;

  // Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection now.
  static bool compositingManagerRunning();

  // What tests look at: the windows as they are now (absent until first shown) and the
  // labels' texts.
  QWidget* senderIndicatorWindow() const { return sender_.data(); }
  QWidget* inputDegradedBannerWindow() const { return banner_.data(); }
  const std::vector<QPointer<QWidget>>& dimOverlayWindows() const { return overlays_; }
  QLabel* senderIndicatorLabel() const { return senderLabel_.data(); }
  QLabel* inputDegradedBannerLabel() const { return bannerLabel_.data(); }

 private:
  // Builds the indicator or the banner afresh when it is absent or was drawn for the other
  // compositing state.
  void ensureSenderIndicator(bool composited);
  void ensureBanner(bool composited);
  void placeSenderIndicator();
  void placeBanner();
  void showSenderText(const std::string& text);
  void bringForward(QWidget* window);

  Log log_;
  QPointer<QWidget> sender_;
  QPointer<QLabel> senderLabel_;
  bool senderComposited_ = false;
  QPointer<QWidget> banner_;
  QPointer<QLabel> bannerLabel_;
  bool bannerComposited_ = false;
  std::vector<QPointer<QWidget>> overlays_;
};

}  // namespace lumivane::ui
