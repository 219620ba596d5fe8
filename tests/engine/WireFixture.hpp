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
    engine.net.connections[key] = connection;
    return connection;
  }

  // What the receive loop does with one read on the connection under `key`. It passes the
  // table's own key and reference, which a handler may erase while the read is dispatched.
  void receive(const std::string& key, std::string_view bytes) {
    auto entry = engine.net.connections.find(key);
    ASSERT_NE(entry, engine.net.connections.end()) << key;
    engine.processChunk(bytes, entry->first, entry->second);
  }

  // What the greeting does to the tables: the connection and its buffer move to `to`.
  void rename(const std::string& from, const std::string& to) {
    // The greeting's own handler may already have done it.
    if (!engine.net.connections.contains(from)) return;
    auto connection = engine.net.connections.at(from);
    engine.net.connections.erase(from);
    engine.net.connections[to] = connection;
    auto buffer = engine.net.buffers.extract(from);
    engine.net.buffers.erase(to);
    if (!buffer.empty()) {
      buffer.key() = to;
      engine.net.buffers.insert(std::move(buffer));
    }
  }

  // What the clean-up does to the tables.
  void tearDown(const std::string& key) {
    engine.net.connections.erase(key);
    engine.net.buffers.erase(key);
  }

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
