#pragma once

#include <algorithm>
#include <string>

#include "core/Fingerprint.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/WireFixture.hpp"

namespace lumivane::test {

// A connection whose peer presented the certificate `der` (or none).
class CertifiedConnection final : public Connection {
 public:
  explicit CertifiedConnection(std::optional<Bytes> der) : der_(std::move(der)) {}
  void setStateHandler(StateHandler) override {}
  void start() override {}
  ConnectionState state() const override { return state_; }
  void receive(std::size_t, std::size_t, ReceiveCompletion) override {}
  void send(Bytes, SendCompletion) override {}
  void cancel() override { state_.stage = ConnectionState::Stage::cancelled; }
  std::optional<Bytes> peerLeafCertificateDer() const override { return der_; }
  Endpoint localEndpoint() const override { return {}; }
  Endpoint remoteEndpoint() const override { return {}; }

 private:
  std::optional<Bytes> der_;
  ConnectionState state_{ConnectionState::Stage::ready, std::nullopt};
};

// Peers whose certificates the engine has read, and the pins it keeps for them.
class TrustFixture : public WireFixture {
 protected:
  static std::string fingerprintOf(char c) { return std::string(64, c); }

  // A connection under `key` whose certificate fingerprint was read when it became ready.
  std::shared_ptr<Connection> connectPeer(const std::string& key, const std::string& fingerprint) {
    auto connection = connect(key);
    engine.trust.capturedFingerprints[key] = fingerprint;
    return connection;
  }

  void pin(const std::string& peerId, const std::string& fingerprint) {
    engine.trust.peerFingerprints[peerId] = fingerprint;
  }

  // What the settings hold under "peerFingerprints".
  std::map<std::string, std::string> storedPins() const {
    return SettingsCodec::decodeTextMap(machine.settings.value("peerFingerprints"));
  }

  bool wasCancelled(const std::shared_ptr<Connection>& connection) const {
    return std::find(cancelled.begin(), cancelled.end(), connection) != cancelled.end();
  }

  std::vector<std::string> pendingIds() const {
    std::vector<std::string> ids;
    for (const auto& c : engine.pendingConfirmations.get())
      ids.push_back(c.id);
    return ids;
  }

  std::size_t count(std::string_view message) const {
    auto all = machine.console.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }
};

}  // namespace lumivane::test
