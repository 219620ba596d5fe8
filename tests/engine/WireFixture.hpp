#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane::test {

// A connection the engine finds by the identity of the object.
inline std::shared_ptr<Connection> fakeConnection() {
  return std::make_shared<sim::InertConnection>();
}

// One engine on virtual time that records what its dispatcher takes and what it sends, and
// lets a test act as a handler while a message is being dispatched.
class WireFixture : public ::testing::Test {
 protected:
  struct Delivered {
    std::string key;
    std::string message;
    std::optional<Wire::Kind> handler;
  };

  WireFixture() {
    engine.onMessageForTest = [this](const std::string& key, const std::string& message,
                                     std::optional<Wire::Kind> handler) {
      delivered.push_back({key, message, handler});
      if (whileDispatching) whileDispatching(delivered.back());
    };
    engine.onSendForTest = [this](const std::string& key, const std::string& frame) {
      sent.emplace_back(key, frame);
    };
    engine.onCancelForTest = [this](const std::shared_ptr<Connection>& connection) {
      cancelled.push_back(connection);
    };
    // What construction logged (the display measurement) is not what these tests look at.
    machine.console.clear();
  }

  std::shared_ptr<Connection> connect(const std::string& key) {
    auto connection = fakeConnection();
    testPeer(engine).addConnection(key, connection);
    return connection;
  }

  // What the receive loop does with one read on the connection under `key`. It passes its own
  // copies of the key and reference, as the loop does; a handler may erase the table's.
  void receive(const std::string& key, std::string_view bytes) {
    auto peer = testPeer(engine);
    ASSERT_TRUE(peer.hasConnection(key)) << key;
    peer.processChunk(bytes, key, peer.connection(key));
  }

  // The greeting's rename of the connection under `from` to `to`, as the engine does it.
  void rename(const std::string& from, const std::string& to) {
    // The greeting's own handler may already have done it.
    if (!testPeer(engine).hasConnection(from)) return;
    testPeer(engine).renameConnection(from, to);
  }

  // The engine's clean-up of the connection under `key`.
  void tearDown(const std::string& key) { testPeer(engine).cleanupConnection(key); }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& d : delivered)
      out.push_back(d.message);
    return out;
  }

  bool logged(std::string_view line) const { return machine.console.hasMessage(line); }

  std::size_t logCount() const { return machine.console.messages().size(); }

  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  ShareManager& engine = machine.build();
  std::vector<Delivered> delivered;
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<std::shared_ptr<Connection>> cancelled;
  std::function<void(const Delivered&)> whileDispatching;
};

}  // namespace lumivane::test
