#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane {

namespace {
// A failed listener is made again this long after, for as long as it keeps failing.
constexpr double kListenerRestartDelay = 3.0;
}  // namespace

void ShareManager::startAdvertising() {
  if (!trust.localIdentity) {
    debugLog("startAdvertising refused \u2014 no TLS identity (#178).");
    return;
  }
  auto result = ports_.network.listen(TLSIdentity::makeTLSOptions(trust.localIdentity), 0);
  if (!result.listener) {
    debugLog("Listener failed: " +
             (result.error ? result.error->text() : std::string("no listener was made")));
    return;
  }
  // A listener left running would keep accepting connections nobody advertises or stops.
  cancelListener();

  auto listener = result.listener;
  net.listener = listener;
  std::weak_ptr<Listener> weak = listener;
  listener->setNewConnectionHandler(
      [this, alive = std::weak_ptr<int>(alive_)](std::shared_ptr<Connection> connection) {
        if (alive.lock()) handleIncomingConnection(connection);
      });
  listener->setStateHandler(
      [this, alive = std::weak_ptr<int>(alive_), weak](const Listener::State& state) {
        if (!alive.lock()) return;
        if (auto listener = weak.lock()) handleListenerState(listener, state);
      });
  listener->start();
}

void ShareManager::handleListenerState(const std::shared_ptr<Listener>& listener,
                                       const Listener::State& state) {
  const bool current = net.listener == listener;
  switch (state.stage) {
    case Listener::Stage::ready: {
      const auto port = state.port ? state.port : listener->port();
      if (!port) break;
      debugLog("Listener ready on port " + std::to_string(*port));
      // The service is published once the port is known, and only for the listener in use.
      if (current && !net.advertisement)
        net.advertisement = ports_.discovery.advertise(deviceId, SERVICE_TYPE, *port, {});
      break;
    }
    case Listener::Stage::failed:
      // A listener already replaced has nothing left to restart.
      if (!current) {
        listener->cancel();
        break;
      }
      debugLog(
          "Listener FAILED: " + (state.error ? state.error->text() : std::string("unknown error")) +
          " \u2014 restarting advertisement in 3s (#84).");
      listener->cancel();
      net.listener.reset();
      // Nobody answers on that port any more.
      if (net.advertisement) net.advertisement->cancel();
      net.advertisement.reset();
      ports_.loop.after(kListenerRestartDelay, weakly([this] {
                          if (isRunning.get() && !net.listener) startAdvertising();
                        }));
      break;
    case Listener::Stage::setup:
    case Listener::Stage::cancelled:
      break;
  }
}

void ShareManager::cancelListener() {
  if (net.advertisement) net.advertisement->cancel();
  net.advertisement.reset();
  if (net.listener) net.listener->cancel();
}

}  // namespace lumivane
