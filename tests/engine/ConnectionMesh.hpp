/*
 * Test support for connection-level engine tests. ScriptedConnection is a Connection whose reads,
 * sends, closes and failures are driven by the test. ConnectionMesh is a fixture that places
 * several engine copies on one SimNetwork and one DiscoveryRegistry, all on one virtual
 * SimEventLoop. Its static helpers read a copy's listen port, console log and connected peer IDs.
 * Every completion and state report is posted to the loop, so nothing reaches an engine until the
 * test runs the loop.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane::test {

// A connection a test drives by hand: it becomes ready when started, records what is sent on
// it, and delivers the bytes and the close the test hands it.
class ScriptedConnection final : public Connection,
                                 public std::enable_shared_from_this<ScriptedConnection> {
 public:
  // A connection made without a local endpoint or certificate reports an empty endpoint and no
  // peer certificate.
  ScriptedConnection(EventLoop& loop, Endpoint remote, Endpoint local = {},
                     std::optional<Bytes> certificate = std::nullopt)
      : loop_(loop),
        remote_(std::move(remote)),
        local_(std::move(local)),
        certificate_(std::move(certificate)) {}

  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
  // Becomes ready as soon as it is started; there is no setup delay.
  void start() override { report(ConnectionState::Stage::ready); }
  ConnectionState state() const override { return {stage_, std::nullopt}; }
  // Size bounds are ignored: each delivered chunk completes one whole read. At most one read is
  // held at a time.
  void receive(std::size_t, std::size_t, ReceiveCompletion done) override {
    pending_ = std::move(done);
    flush();
  }
  // Bytes are recorded even after cancel; the completion carries sendError, or a cancelled error
  // once the connection is cancelled, which takes precedence.
  void send(Bytes bytes, SendCompletion done) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    std::optional<NetworkError> error = sendError;
    if (stage_ == ConnectionState::Stage::cancelled)
      error = NetworkError{NetworkError::Kind::cancelled, {}};
    loop_.post([done = std::move(done), error] {
      if (done) done(error);
    });
  }
  // A second cancel does nothing; a read still outstanding completes with a cancelled error.
  void cancel() override {
    if (stage_ == ConnectionState::Stage::cancelled) return;
    report(ConnectionState::Stage::cancelled);
    if (pending_) {
      auto done = std::exchange(pending_, nullptr);
      loop_.post([done] { done({}, false, NetworkError{NetworkError::Kind::cancelled, {}}); });
    }
  }
  std::optional<Bytes> peerLeafCertificateDer() const override { return certificate_; }
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }

  // The peer's bytes, and its close when `complete`.
  void deliver(std::string bytes, bool complete = false) {
    inbox_.push_back({std::move(bytes), complete});
    flush();
  }
  // Ends the outstanding read with `error`, as a broken transport does.
  void failNextReceive(NetworkError error) {
    if (!pending_) return;
    auto done = std::exchange(pending_, nullptr);
    loop_.post([done, error] { done({}, false, error); });
  }
  bool cancelled() const { return stage_ == ConnectionState::Stage::cancelled; }

  std::vector<std::string> sent;
  // What every send completes with.
  std::optional<NetworkError> sendError;

 private:
  // The stage changes at once, but the handler runs later. The weak reference drops the report if
  // the connection is gone by then; a connection not owned by a shared_ptr has an empty weak
  // reference, so its handler is never called.
  void report(ConnectionState::Stage stage) {
    stage_ = stage;
    loop_.post([weak = weak_from_this(), stage] {
      auto self = weak.lock();
      if (self && self->handler_) self->handler_({stage, std::nullopt});
    });
  }
  // Pairs the oldest queued chunk with the outstanding read, if both exist; otherwise it waits for
  // whichever call supplies the other.
  void flush() {
    if (!pending_ || inbox_.empty()) return;
    auto [bytes, complete] = inbox_.front();
    inbox_.pop_front();
    auto done = std::exchange(pending_, nullptr);
    loop_.post([done, bytes, complete] { done(Bytes(bytes.begin(), bytes.end()), complete, {}); });
  }

  EventLoop& loop_;
  Endpoint remote_;
  Endpoint local_;
  std::optional<Bytes> certificate_;
  ConnectionState::Stage stage_ = ConnectionState::Stage::setup;
  StateHandler handler_;
  ReceiveCompletion pending_;
  std::deque<std::pair<std::string, bool>> inbox_;
};

struct CopyOptions {
  bool discovers = true;                        // joins the shared multicast DNS
  sim::SimMachine* sharesIdentityOf = nullptr;  // presents that copy's certificate
};

// Copies of the program on one simulated network and one multicast DNS, on one virtual clock.
class ConnectionMesh : public ::testing::Test {
 protected:
  sim::SimEventLoop loop;
  sim::SimNetwork net{loop};
  sim::DiscoveryRegistry registry{loop};
  std::vector<std::unique_ptr<sim::SimMachine>> machines;

  // A copy with identifier `id` on host `host` at `address`, built but not started.
  sim::SimMachine& add(const std::string& id, const std::string& host, const std::string& address,
                       CopyOptions options = {}) {
    // The second argument grows with each machine added, so no two copies get the same value.
    auto machine = std::make_unique<sim::SimMachine>(loop, machines.size() + 7);
    machine->system.interfaces = {{"eth0", address, true, 24}};
    machine->joinNetwork(net, host, {{"eth0", address}});
    if (options.discovers) {
      machine->joinDiscovery(registry).addresses = {address};
    }
    // This copy presents the other copy's identity; the other must be added first and stays owned
    // by machines.
    if (options.sharesIdentityOf) machine->keystoreOverride = &options.sharesIdentityOf->keystore;
    // Settings are written before build, so the engine finds a device ID and a resolved security
    // choice from its first start.
    machine->settings.set(SettingsKeys::securityChoiceResolved, true);
    machine->settings.set(SettingsKeys::deviceId, id);
    auto& engine = machine->build();
    // The display geometry, as the geometry exchange would have measured it.
    testPeer(engine).geometry().cachedMaxX = 1920.75;
    testPeer(engine).geometry().cachedMaxY = 1080;
    machines.push_back(std::move(machine));
    return *machines.back();
  }

  static ShareManager& engineOf(sim::SimMachine& machine) { return *machine.engine; }

  static std::uint16_t listenPort(sim::SimMachine& machine) {
    auto& listener = testPeer(*machine.engine).connections().listener;
    // Returns 0 when there is no listener, or when it has no port yet.
    return listener && listener->port() ? *listener->port() : 0;
  }

  // Matches by prefix, so a call with "Listener FAILED" counts every line that begins that way.
  static std::size_t count(const sim::SimMachine& machine, const std::string& prefix) {
    auto all = machine.console.messages();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }
  static bool logged(const sim::SimMachine& machine, const std::string& line) {
    return machine.console.hasMessage(line);
  }
  static std::optional<std::string> firstMatch(const sim::SimMachine& machine,
                                               const std::string& pattern) {
    // regex_match must match the whole message; the first match in log order is returned.
    const std::regex re(pattern);
    for (const auto& m : machine.console.messages())
      if (std::regex_match(m, re)) return m;
    return std::nullopt;
  }

  static std::vector<std::string> keys(sim::SimMachine& machine) {
    return machine.engine->view().connections.connectedPeerIds.get();
  }
};

}  // namespace lumivane::test
