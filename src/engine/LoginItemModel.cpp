/*
 * Keeps the published "Start at Login" state in step with the platform and carries out changes to
 * it. Each read stamps the time, which refresh uses to throttle reads. toggle forces a read first,
 * so its target matches the platform. setEnabled re-reads after its request. Once the launch gate
 * allows, it shows an alert for a failure, or for a registration that still needs approval.
 */
#include "engine/LoginItemModel.hpp"

#include "core/shell/LoginItemRefresh.hpp"

namespace lumivane {

LoginItemModel::LoginItemModel(Ports ports) : ports_(std::move(ports)) {
  read();
}

void LoginItemModel::read() {
  lastRead_ = ports_.loop.now();
  const State now = ports_.items.state();
  // Publishing only on a change keeps observers quiet when nothing moved.
  if (now != state_.get()) state_.set(now);
}

void LoginItemModel::refresh(bool force) {
  if (!LoginItemRefresh::shouldRead(force, ports_.loop.now(), lastRead_)) return;
  read();
}

void LoginItemModel::toggle() {
  refresh(true);
  setEnabled(LoginItemRefresh::toggleTarget(state_.get()));
}

std::optional<std::string> LoginItemModel::setEnabled(bool enabled) {
  auto error = ports_.items.setEnabled(enabled);
  read();
  // The button callback may run after the model is gone. alive_ expires with the model, so
  // settings are opened only while the model still exists.
  std::weak_ptr<bool> alive = alive_;
  if (error) {
    if (ports_.systemLog) ports_.systemLog("Lumivane: " + *error);
    Alert alert{"Start at Login", *error, {"OK"}};
    ports_.launchGate.run([present = ports_.present, alert] {
      if (present) present(alert, [](std::size_t) {});
    });
  } else if (enabled && state_.get() == State::requiresApproval) {
    Alert alert{"Approve Lumivane in Login Items",
                "Lumivane is registered to start at login, but your desktop needs your approval "
                "before it will actually launch.\n\nTurn Lumivane on under Login Items, then come "
                "back here.",
                {"Open Login Items", "Later"}};
    ports_.launchGate.run([this, alive, present = ports_.present, alert] {
      if (!present) return;
      present(alert, [this, alive](std::size_t button) {
        if (button == 0 && alive.lock() && ports_.openLoginItemsSettings)
          ports_.openLoginItemsSettings();
      });
    });
  }
  return error;
}

}  // namespace lumivane
