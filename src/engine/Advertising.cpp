#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"

namespace lumivane {

namespace {
// A failed listener is made again this long after, for as long as it keeps failing.
constexpr double kListenerRestartDelay = 3.0;
}  // namespace

void ShareManager::startAdvertising() {
  if (!identity_.localIdentity) {
    debugLog("startAdvertising refused \u2014 no TLS identity (#178).");
    return;
  }
  auto result = ports_.network.listen(TLSIdentity::makeTLSOptions(identity_.localIdentity), 0);
  if (!result.listener) {
    debugLog("Listener failed: " +
             (result.error ? result.error->text() : std::string("no listener was made")));
    return;
  }
  // A listener left running would keep accepting connections nobody advertises or stops.
  cancelListener();

  auto listener = result.listener;
  connections_.listener = listener;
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
  const bool current = connections_.listener == listener;
  switch (state.stage) {
    case Listener::Stage::ready: {
      const auto port = state.port ? state.port : listener->port();
      if (!port) break;
      debugLog("Listener ready on port " + std::to_string(*port));
      // The service is published once the port is known, and only for the listener in use.
      if (current && !connections_.advertisement)
        connections_.advertisement =
            ports_.discovery.advertise(identity_.deviceId, SERVICE_TYPE, *port, {});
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
      connections_.listener.reset();
      // Nobody answers on that port any more.
      if (connections_.advertisement) connections_.advertisement->cancel();
      connections_.advertisement.reset();
      ports_.loop.after(kListenerRestartDelay, weakly([this] {
                          if (lifecycle_.published.isRunning.get() && !connections_.listener)
                            startAdvertising();
                        }));
      break;
    case Listener::Stage::setup:
    case Listener::Stage::cancelled:
      break;
  }
}

void ShareManager::cancelListener() {
  if (connections_.advertisement) connections_.advertisement->cancel();
  connections_.advertisement.reset();
  if (connections_.listener) connections_.listener->cancel();
}

}  // namespace lumivane
