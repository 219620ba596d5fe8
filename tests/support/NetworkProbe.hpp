#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/Network.hpp"
#include "support/QtApp.hpp"

namespace lumivane::testing {

// Runs the Qt loop until `done` holds or the deadline passes.
inline bool settle(const std::function<bool()>& done, int timeoutMs = 10000) {
  return spinUntil(done, timeoutMs / 1000.0);
}

// Records what happens to one connection end and keeps one receive outstanding on it.
struct ConnectionProbe {
  std::shared_ptr<Connection> connection;
  std::vector<ConnectionState> states;
  std::string received;
  bool complete = false;
  std::optional<NetworkError> receiveError;

  explicit ConnectionProbe(std::shared_ptr<Connection> c) : connection(std::move(c)) {
    connection->setStateHandler([this](const ConnectionState& s) {
      states.push_back(s);
      if (s.stage == ConnectionState::Stage::ready) read();
    });
  }
  ConnectionState::Stage stage() const { return connection->state().stage; }
  bool ended() const { return complete || receiveError || connection->state().isFinal(); }
  void send(const std::string& text) { connection->send(Bytes(text.begin(), text.end()), nullptr); }

 private:
  void read() {
    connection->receive(1, Connection::maxReceiveLength,
                        [this](const Bytes& data, bool isComplete, const auto& error) {
                          received.append(data.begin(), data.end());
                          complete = complete || isComplete;
                          if (error) receiveError = error;
                          if (!isComplete && !error) read();
                        });
  }
};

}  // namespace lumivane::testing
