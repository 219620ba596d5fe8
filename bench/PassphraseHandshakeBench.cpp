#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "core/trust/PskAuth.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"

namespace {

using namespace lumivane;

// One engine with the passphrase on, its frames kept for the test to carry.
struct Side {
  sim::SimMachine machine;
  ShareManager& engine;
  std::string peerKey;
  std::vector<std::string> outbox;

  Side(sim::SimEventLoop& loop, std::uint64_t seed, char fingerprint)
      : machine(loop, seed), engine(machine.build()) {
    engine.trust.localLeafFingerprint = std::string(64, fingerprint);
    engine.pskEnabled.set(true);
    engine.pskPassphrase.set("correct horse battery");
    engine.onSendForTest = [this](const std::string&, const std::string& frame) {
      outbox.push_back(frame);
    };
  }
};

// A whole passphrase handshake between two engines, as the dispatcher runs it: both challenge,
// both answer (one key derivation each) and both check the other's answer (one more each).
// The four derivations run one after another here; between two real machines each side's pair
// runs on its own engine thread.
void BM_PassphraseHandshake(benchmark::State& state) {
  sim::SimEventLoop loop;
  Side a(loop, 1, 'a');
  Side b(loop, 2, 'b');
  a.peerKey = b.engine.deviceId;
  b.peerKey = a.engine.deviceId;
  for (auto _ : state) {
    for (Side* s : {&a, &b}) {
      Side& other = s == &a ? b : a;
      // What the previous round left: its pin request and its log lines.
      s->engine.trust = {};
      s->engine.pendingConfirmations.set({});
      s->machine.console.clear();
      s->engine.trust.localLeafFingerprint = std::string(64, s == &a ? 'a' : 'b');
      s->engine.net.connections[s->peerKey] = std::make_shared<sim::InertConnection>();
      s->engine.trust.capturedFingerprints[s->peerKey] = *other.engine.trust.localLeafFingerprint;
      auto challenge = *PskAuth::newChallenge(
          [s](std::span<std::uint8_t> out) { return s->machine.random.fill(out); });
      s->engine.trust.pendingChallenges[s->peerKey] = challenge;
      s->outbox.push_back(Wire::AuthChallenge{challenge.saltHex, challenge.nonceHex}.build() +
                          '\0');
    }
    while (!a.outbox.empty() || !b.outbox.empty()) {
      for (Side* s : {&a, &b}) {
        Side& other = s == &a ? b : a;
        for (const auto& frame : std::exchange(s->outbox, {})) {
          if (!frame.starts_with("AUTH_")) continue;
          auto entry = other.engine.net.connections.find(other.peerKey);
          other.engine.processChunk(frame, entry->first, entry->second);
        }
      }
    }
    if (!a.engine.trust.authenticatedPeers.contains(a.peerKey) ||
        !b.engine.trust.authenticatedPeers.contains(b.peerKey))
      state.SkipWithError("the handshake did not authenticate both sides");
  }
}
BENCHMARK(BM_PassphraseHandshake)->Unit(benchmark::kMillisecond);

}  // namespace
