/*
 * Tests how the engine advertises itself as its listener's state changes. ScriptedNetwork hands
 * out ScriptedListener objects and records the credentials of every listen call. The test makes
 * each listener ready or failed, and those reports travel through the event loop. Each step is
 * therefore followed by runPending or advance before the engine's reaction is checked. The
 * Advertising fixture builds one machine wired to this network and reads the discovery registry to
 * see what is published.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {
namespace {

// A listener the test moves through its states.
class ScriptedListener final : public Listener {
 public:
  // Keeps the loop by reference, so the loop must outlive every listener made from it.
  explicit ScriptedListener(EventLoop& loop) : loop_(loop) {}
  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
  void setNewConnectionHandler(NewConnectionHandler handler) override {
    accept_ = std::move(handler);
  }
  void start() override { started = true; }
  void cancel() override { cancelled = true; }
  std::optional<std::uint16_t> port() const override { return port_; }

  // Stores the port first, so port() already answers when the engine handles the posted ready
  // report.
  void ready(std::uint16_t port) {
    port_ = port;
    report({Stage::ready, port, std::nullopt});
  }
  void fail(NetworkError error) { report({Stage::failed, std::nullopt, error}); }

  bool started = false;
  bool cancelled = false;

 private:
  // Posts the state rather than calling the handler, so the engine sees it only on the next
  // runPending or advance, never inside ready() or fail(). The task captures a raw this; the
  // network's listeners vector keeps each listener alive for the whole test.
  void report(State state) {
    loop_.post([this, state] {
      if (handler_) handler_(state);
    });
  }
  EventLoop& loop_;
  StateHandler handler_;
  NewConnectionHandler accept_;
  std::optional<std::uint16_t> port_;
};

// A transport whose listeners the test drives; it dials nobody.
class ScriptedNetwork final : public Network {
 public:
  explicit ScriptedNetwork(EventLoop& loop) : loop_(loop) {}
  // Records the credentials on every call, refused ones included, so presented.size() counts
  // listen attempts; with refuse set it returns no listener and that error.
  ListenResult listen(const TlsCredentials& credentials, std::uint16_t) override {
    presented.push_back(credentials);
    if (refuse) return {nullptr, *refuse};
    listeners.push_back(std::make_shared<ScriptedListener>(loop_));
    return {listeners.back(), std::nullopt};
  }
  // This network never dials: every connect yields no connection.
  std::shared_ptr<Connection> connect(const Endpoint&, const TlsCredentials&) override {
    return nullptr;
  }

  std::optional<NetworkError> refuse;
  std::vector<std::shared_ptr<ScriptedListener>> listeners;
  std::vector<TlsCredentials> presented;

 private:
  EventLoop& loop_;
};

class Advertising : public test::OnMesh {
 protected:
  ScriptedNetwork network{loop};
  sim::SimMachine* me = nullptr;

  // The prepare hook points the machine at the scripted network before build, so the engine
  // listens through it from its first start.
  void SetUp() override {
    me = &mesh.add({.id = "M-device",
                    .host = "mhost",
                    .address = "10.0.0.1",
                    .prepare = [this](sim::SimMachine& m) { m.network = &network; }});
    mesh.build();
  }
  std::vector<std::string> advertisedNames() const {
    std::vector<std::string> names;
    for (const auto& service : registry.advertised())
      names.push_back(service.name);
    return names;
  }
  bool logged(const std::string& line) const { return test::logged(*me, line); }
};

TEST_F(Advertising, PublishesTheServiceOnceTheListenerHasAPort) {
  me->engine->start();
  loop.runPending();
  ASSERT_EQ(network.listeners.size(), 1u);
  EXPECT_TRUE(network.listeners[0]->started);
  // The listener presents this copy's own identity, the same one it dials with.
  ASSERT_TRUE(test::ownCertificate(*me->engine));
  EXPECT_EQ(network.presented[0].certificateDer, *test::ownCertificate(*me->engine));
  EXPECT_FALSE(network.presented[0].privateKeyDer.empty());
  // Nothing is published while the listener has no port yet.
  EXPECT_TRUE(advertisedNames().empty());

  network.listeners[0]->ready(4711);
  loop.runPending();
  EXPECT_TRUE(logged("Listener ready on port 4711"));
  EXPECT_EQ(advertisedNames(), std::vector<std::string>{"M-device"});

  me->engine->stop();
  loop.runPending();
  EXPECT_TRUE(network.listeners[0]->cancelled);
  EXPECT_TRUE(advertisedNames().empty());
}

TEST_F(Advertising, AFailedListenerIsMadeAgainEveryThreeSecondsWhileRunning) {
  me->engine->start();
  loop.runPending();
  network.listeners[0]->ready(4711);
  loop.runPending();

  // Each round fails the newest listener, then checks that no new one exists at 2.9 s and one more
  // exists at 3.0 s: round 0 goes from 1 listener to 2, round 2 ends with 4.
  for (std::size_t round = 0; round < 3; ++round) {
    network.listeners.back()->fail(NetworkError{NetworkError::Kind::other, "network down"});
    loop.runPending();
    EXPECT_TRUE(network.listeners.back()->cancelled);
    EXPECT_FALSE(test::listenerOf(*me->engine));
    EXPECT_TRUE(advertisedNames().empty());
    loop.advance(2.9);
    EXPECT_EQ(network.listeners.size(), round + 1);
    loop.advance(0.1);
    ASSERT_EQ(network.listeners.size(), round + 2);
  }
  EXPECT_EQ(test::count(*me,
                        "Listener FAILED: network down \u2014 restarting "
                        "advertisement in 3s (#84)."),
            3u);
  network.listeners.back()->ready(4712);
  loop.runPending();
  EXPECT_EQ(advertisedNames(), std::vector<std::string>{"M-device"});

  // Stopped before the restart is due: nothing is made.
  network.listeners.back()->fail(NetworkError{NetworkError::Kind::other, "network down"});
  loop.runPending();
  me->engine->stop();
  loop.advance(10);
  EXPECT_EQ(network.listeners.size(), 4u);
}

TEST_F(Advertising, AListenerThatCannotBeMadeIsNotRetried) {
  // The listen call itself fails, so no listener exists to fail later; 30 s is ten restart delays,
  // yet presented stays at one attempt.
  network.refuse = NetworkError{NetworkError::Kind::addressInUse, {}};
  me->engine->start();
  loop.advance(30);
  EXPECT_TRUE(logged("Listener failed: address in use"));
  EXPECT_EQ(network.presented.size(), 1u);
  EXPECT_TRUE(advertisedNames().empty());
}

TEST_F(Advertising, WithoutAnIdentityNothingListens) {
  me->engine->start();
  loop.runPending();
  // Started again while the keystore is locked: the identity is gone.
  me->engine->stop();
  // Makes the next copyIdentities call on the keystore fail, so the second start finds no
  // identity.
  me->keystore.failNext(sim::SimKeystore::Call::copyIdentities, KeystoreStatus::notAccessible);
  me->engine->start();
  loop.runPending();
  ASSERT_FALSE(test::ownCertificate(*me->engine));
  testPeer(*me->engine).startAdvertising();
  EXPECT_TRUE(logged("startAdvertising refused \u2014 no TLS identity (#178)."));
  // Only the first start reached listen; the refused startAdvertising presented nothing.
  EXPECT_EQ(network.presented.size(), 1u);
}

TEST_F(Advertising, StartingAgainReplacesTheListenerInsteadOfLeavingItRunning) {
  me->engine->start();
  loop.runPending();
  network.listeners[0]->ready(4711);
  loop.runPending();
  // A second startAdvertising while a listener is ready cancels it and makes a new one.
  testPeer(*me->engine).startAdvertising();
  loop.runPending();
  ASSERT_EQ(network.listeners.size(), 2u);
  EXPECT_TRUE(network.listeners[0]->cancelled);
  network.listeners[1]->ready(4712);
  // The first listener's late news changes nothing.
  network.listeners[0]->fail(NetworkError{NetworkError::Kind::other, "late"});
  loop.advance(5);
  EXPECT_EQ(test::listenerOf(*me->engine), network.listeners[1]);
  EXPECT_EQ(advertisedNames(), std::vector<std::string>{"M-device"});
  EXPECT_EQ(network.listeners.size(), 2u);
  EXPECT_EQ(test::count(*me, "Listener FAILED"), 0u);
}

}  // namespace
}  // namespace lumivane
