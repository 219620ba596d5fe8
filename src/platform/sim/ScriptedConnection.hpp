/*
 * A connection whose far side a test plays by hand: start() reports it ready, every send is
 * recorded and completed, and each read is paired with the next chunk the test delivers. Every
 * completion and state report is posted to the loop, so no handler runs inside the call that
 * caused it. A read and a chunk may arrive in either order, since flush() runs from both receive()
 * and deliver().
 */
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/EventLoop.hpp"
#include "ports/Network.hpp"

namespace lumivane::sim {

// A connection a test drives by hand: it becomes ready when started, records what is sent on
// it, and delivers the bytes and the close the test hands it.
class ScriptedConnection final : public Connection,
                                 public std::enable_shared_from_this<ScriptedConnection> {
 public:
  // `certificate` is what peerLeafCertificateDer() returns; nullopt means the peer presented none.
  ScriptedConnection(EventLoop& loop, Endpoint remote, Endpoint local = {},
                     std::optional<Bytes> certificate = std::nullopt)
      : loop_(loop),
        remote_(std::move(remote)),
        local_(std::move(local)),
        certificate_(std::move(certificate)) {}

  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
  void start() override { report(ConnectionState::Stage::ready); }
  ConnectionState state() const override { return {stage_, std::nullopt}; }
  // The sizes are ignored: each completed read carries one whole delivered chunk, however long.
  void receive(std::size_t, std::size_t, ReceiveCompletion done) override {
    pending_ = std::move(done);
    flush();
  }
  // The bytes are recorded even when the send fails. For example, with sendError empty on a
  // cancelled connection, the completion still gets a cancelled error.
  void send(Bytes bytes, SendCompletion done) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    std::optional<NetworkError> error = sendError;
    if (stage_ == ConnectionState::Stage::cancelled)
      error = NetworkError{NetworkError::Kind::cancelled, {}};
    loop_.post([done = std::move(done), error] {
      if (done) done(error);
    });
  }
  // The early return keeps the handler from hearing cancelled twice and keeps the outstanding read
  // from failing twice.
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
    // Chunks keep their order, and each close flag travels with the chunk it was delivered with.
    inbox_.push_back({std::move(bytes), complete});
    flush();
  }
  // Ends the outstanding read with `error`, as a broken transport does.
  void failNextReceive(NetworkError error) {
    // With no read outstanding nothing happens, and the error is not kept for a later read.
    if (!pending_) return;
    auto done = std::exchange(pending_, nullptr);
    loop_.post([done, error] { done({}, false, error); });
  }
  bool cancelled() const { return stage_ == ConnectionState::Stage::cancelled; }

  std::vector<std::string> sent;
  // What every send completes with.
  std::optional<NetworkError> sendError;

 private:
  void report(ConnectionState::Stage stage) {
    stage_ = stage;
    // The weak reference drops reports for a connection destroyed before the task runs; a
    // connection not owned by a shared_ptr has an empty weak_from_this, so its handler never hears
    // anything.
    loop_.post([weak = weak_from_this(), stage] {
      auto self = weak.lock();
      if (self && self->handler_) self->handler_({stage, std::nullopt});
    });
  }
  void flush() {
    if (!pending_ || inbox_.empty()) return;
    auto [bytes, complete] = inbox_.front();
    inbox_.pop_front();
    // Clearing the pending read means one chunk ends one read; the next chunk waits for the next
    // receive().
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

}  // namespace lumivane::sim
