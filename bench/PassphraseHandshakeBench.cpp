#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/ShareManager.hpp"
#include "engine/TLSIdentity.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"
#include "support/TestCertificates.hpp"

namespace {

using namespace lumivane;

// One engine with the passphrase on, its frames kept for the test to carry.
struct Side {
  sim::SimMachine machine;
  ShareManager& engine;
  std::string peerKey;
  std::vector<std::string> outbox;
  // The certificate this side presents.
  Bytes certificate;

  Side(sim::SimEventLoop& loop, std::uint64_t seed, const std::string& name)
      : machine(loop, seed), engine(machine.build()) {
    certificate = testing::makeSelfSignedCredentials(name).certificateDer;
    testPeer(engine).identity().localLeafFingerprint =
        TLSIdentity::leafFingerprint(sim::InertConnection(certificate));
    engine.setPskEnabled(true);
    engine.setPskPassphrase("correct horse battery");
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
  Side a(loop, 1, "a");
  Side b(loop, 2, "b");
  a.peerKey = b.engine.deviceId();
  b.peerKey = a.engine.deviceId();
  for (auto _ : state) {
    for (Side* s : {&a, &b}) {
      Side& other = s == &a ? b : a;
      auto peer = testPeer(s->engine);
      // What the previous round left: its connection, its pin request and its log lines.
      if (peer.hasConnection(s->peerKey)) peer.cleanupConnection(s->peerKey);
      s->machine.console.clear();
      // Registered as the engine registers a ready connection: it sends the challenge.
      peer.setupConnection(std::make_shared<sim::InertConnection>(other.certificate), s->peerKey,
                           false);
    }
    while (!a.outbox.empty() || !b.outbox.empty()) {
      for (Side* s : {&a, &b}) {
        Side& other = s == &a ? b : a;
        for (const auto& frame : std::exchange(s->outbox, {})) {
          if (!frame.starts_with("AUTH_")) continue;
          testPeer(other.engine)
              .processChunk(frame, other.peerKey, testPeer(other.engine).connection(other.peerKey));
        }
      }
    }
    if (!testPeer(a.engine).connections().isAuthenticated(a.peerKey) ||
        !testPeer(b.engine).connections().isAuthenticated(b.peerKey))
      state.SkipWithError("the handshake did not authenticate both sides");
  }
}
BENCHMARK(BM_PassphraseHandshake)->Unit(benchmark::kMillisecond);

}  // namespace
