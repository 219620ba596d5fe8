#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "ports/Network.hpp"

namespace lumivane::sim {

// A connection that goes nowhere: for tables that only need the object's identity, the
// certificate its peer presented, and to see whether the engine cancelled it.
class InertConnection final : public Connection {
 public:
  explicit InertConnection(std::optional<Bytes> peerCertificateDer = std::nullopt)
      : peerCertificateDer_(std::move(peerCertificateDer)) {}
  void setStateHandler(StateHandler) override {}
  void start() override {}
  ConnectionState state() const override { return state_; }
  void receive(std::size_t, std::size_t, ReceiveCompletion) override {}
  void send(Bytes, SendCompletion) override {}
  void cancel() override { state_.stage = ConnectionState::Stage::cancelled; }
  std::optional<Bytes> peerLeafCertificateDer() const override { return peerCertificateDer_; }
  Endpoint localEndpoint() const override { return {}; }
  Endpoint remoteEndpoint() const override { return {}; }

  bool cancelled() const { return state_.stage == ConnectionState::Stage::cancelled; }

 private:
  std::optional<Bytes> peerCertificateDer_;
  ConnectionState state_{ConnectionState::Stage::ready, std::nullopt};
};

}  // namespace lumivane::sim
