#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/LaunchGate.hpp"
#include "engine/Published.hpp"
#include "ports/EventLoop.hpp"
#include "ports/LoginItems.hpp"

namespace lumivane {

// "Start at Login" as the menu and `lumivane ctl` see it: the platform's state, re-read when
// the menu opens (at most every LoginItemRefresh::throttle seconds) and whenever the
// application becomes active, and the user's requests to change it. One per process, on the
// event loop's thread.
class LoginItemModel {
 public:
  using State = StartupPolicy::LoginItemState;

  // A modal message; `then` gets the index of the button chosen.
  struct Alert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
  };
  struct Ports {
    LoginItems& items;
    EventLoop& loop;
    // Alerts wait for the launch to settle.
    LaunchGate& launchGate;
    std::function<void(const Alert&, std::function<void(std::size_t button)> then)> present;
    // The system log, for lines written before or beside the engine's own log.
    std::function<void(const std::string&)> systemLog;
    // Opens the desktop's own list of login items, where there is one.
    std::function<void()> openLoginItemsSettings;
  };

  explicit LoginItemModel(Ports ports);
  LoginItemModel(const LoginItemModel&) = delete;
  LoginItemModel& operator=(const LoginItemModel&) = delete;

  const Published<State>& state() const { return state_; }

  // Re-reads the platform's state; without `force`, not again within the throttle.
  void refresh(bool force);
  // The menu's check box: on from every state but enabled, off from enabled.
  void toggle();
  // The error text of the request, if it failed (it has also been shown and logged).
  std::optional<std::string> setEnabled(bool enabled);

 private:
  void read();

  Ports ports_;
  Published<State> state_{State::notRegistered};
  double lastRead_ = -1e300;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumivane
