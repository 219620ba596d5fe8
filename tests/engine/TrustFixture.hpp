#pragma once

#include <algorithm>
#include <string>

#include "core/trust/Fingerprint.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/WireFixture.hpp"
#include "platform/sim/InertConnection.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane::test {

// A connection whose peer presented the certificate `der` (or none).
using CertifiedConnection = sim::InertConnection;

// Peers whose certificates the engine has read, and the pins it keeps for them.
class TrustFixture : public WireFixture {
 protected:
  static std::string fingerprintOf(char c) { return std::string(64, c); }

  // A connection under `key` whose certificate fingerprint was read when it became ready.
  std::shared_ptr<Connection> connectPeer(const std::string& key, const std::string& fingerprint) {
    auto connection = connect(key);
    testPeer(engine).record(key).capturedFingerprint = fingerprint;
    return connection;
  }

  void pin(const std::string& peerId, const std::string& fingerprint) {
    testPeer(engine).trust().peerFingerprints[peerId] = fingerprint;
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
    for (const auto& c : engine.view().trust.pendingConfirmations.get())
      ids.push_back(c.id);
    return ids;
  }

  std::size_t count(std::string_view message) const {
    auto all = machine.console.messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }
};

}  // namespace lumivane::test
