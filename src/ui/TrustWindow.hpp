#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "ports/EventLoop.hpp"
#include "ui/EngineBridge.hpp"

class QLabel;
class QPushButton;

namespace lumivane::ui {

// "Trust New Device": the oldest request awaiting the user's decision, its certificate
// fingerprint to compare with the one the other device shows, Reject and Trust. Trust stays
// disabled for half a second after each new request reaches the head, takes no keyboard focus
// and is no default button, so neither a stray click nor typing meant for another window can
// trust a device. Only a decision closes the window.
class TrustWindow : public QWidget {
  Q_OBJECT

 public:
  // `loop` times the arming of Trust.
  TrustWindow(EngineBridge& bridge, EventLoop& loop, QWidget* parent = nullptr);
  ~TrustWindow() override;

  // Shows the window centred on the display under the pointer (the first time) and asks for
  // it in front of everything, whichever program is active.
  void present();
  // Lets the window go: the engine has no request left to show.
  void dismiss();

  // The request whose Trust button is armed.
  const std::optional<std::string>& trustEnabledFor() const { return trustEnabledFor_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* fingerprintLabel() const { return fingerprint_; }
  QLabel* moreWaitingLabel() const { return moreWaiting_; }
  QPushButton* rejectButton() const { return reject_; }
  QPushButton* trustButton() const { return trust_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Shows the head of the queue; a new head re-arms Trust.
  void refresh();
  void armTrustGate(const std::string& id);
  // Arms Trust for `id` once `shownAt` lies far enough back and `id` still heads the queue.
  void checkTrustGate(const std::string& id, double shownAt);
  void decide(bool approve);

  QPointer<EngineBridge> bridge_;
  EventLoop& loop_;
  std::optional<std::string> shownId_;
  std::optional<std::string> trustEnabledFor_;
  Timer armTimer_;
  bool dismissed_ = false;

  QLabel* title_ = nullptr;
  QLabel* fingerprint_ = nullptr;
  QLabel* moreWaiting_ = nullptr;
  QPushButton* reject_ = nullptr;
  QPushButton* trust_ = nullptr;
};

}  // namespace lumivane::ui
