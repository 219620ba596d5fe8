#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {
namespace {

using test::count;
using test::logged;

const std::string kA = "A-copy";
const std::string kZ = "Z-copy";

// Two real engines on the simulated network: discovery, dialling, TLS, the passphrase
// exchange, the greeting and the pin check, end to end.
class TrustMesh : public test::OnMesh {
 protected:
  sim::SimMachine* a = nullptr;
  sim::SimMachine* z = nullptr;

  void twoCopies(const std::string& passphraseA, const std::string& passphraseZ) {
    a = &add(kA, "alpha", "192.168.1.10");
    z = &add(kZ, "zulu", "192.168.1.20");
    for (auto [machine, passphrase] : {std::pair{a, passphraseA}, std::pair{z, passphraseZ}}) {
      testPeer(*machine->engine).passphrase().published.pskPassphrase.set(passphrase);
      testPeer(*machine->engine).passphrase().published.pskEnabled.set(!passphrase.empty());
    }
    a->engine->start();
    z->engine->start();
    loop.advance(5);
  }
  static std::string other(const sim::SimMachine& m) {
    return m.engine->deviceId() == kA ? kZ : kA;
  }
};

TEST_F(TrustMesh, TheSamePassphraseLetsBothGreetAndAskTheUser) {
  twoCopies("correct horse", "correct horse");
  for (auto* m : {a, z}) {
    SCOPED_TRACE(m->engine->deviceId());
    const std::string peer = other(*m);
    EXPECT_TRUE(test::isAuthenticated(*m->engine, peer));
    EXPECT_TRUE(logged(*m, "Peer " + peer + " is READY.")) << "the greeting came after the proof";
    ASSERT_EQ(m->engine->view().trust.pendingConfirmations.get().size(), 1u);
    const auto& request = m->engine->view().trust.pendingConfirmations.get().front();
    EXPECT_EQ(request.id, peer);
    // What is shown is the certificate the other copy really holds.
    auto& peerEngine = *(m == a ? z : a)->engine;
    EXPECT_EQ(request.fingerprint, test::ownFingerprint(peerEngine));
    EXPECT_TRUE(m->desktop.trustWindowOpen);
    EXPECT_FALSE(m->engine->isPeerConfirmed(peer)) << "no control before the user decides";
  }

  // Trusted on both sides, then sharing restarts: the pins let them in without a prompt.
  for (auto* m : {a, z})
    m->engine->resolvePeerConfirmation(other(*m), true);
  for (auto* m : {a, z})
    EXPECT_TRUE(m->engine->isPeerConfirmed(other(*m)));
  for (auto* m : {a, z}) {
    m->engine->stop();
    m->console.clear();
    m->engine->start();
  }
  loop.advance(5);
  for (auto* m : {a, z}) {
    SCOPED_TRACE(m->engine->deviceId());
    EXPECT_TRUE(logged(*m, "PIN: fingerprint OK for " + other(*m) + "."));
    EXPECT_TRUE(m->engine->view().trust.pendingConfirmations.get().empty());
    EXPECT_TRUE(m->engine->isPeerConfirmed(other(*m)));
  }
}

TEST_F(TrustMesh, DifferentPassphrasesNeverGetAsFarAsTheGreeting) {
  twoCopies("correct horse", "correct horse ");
  for (auto* m : {a, z}) {
    SCOPED_TRACE(m->engine->deviceId());
    EXPECT_GE(count(*m, "AUTH FAILED for "), 1u);
    EXPECT_EQ(count(*m, "Peer "), 0u) << "no greeting was heard";
    EXPECT_TRUE(m->engine->view().trust.pendingConfirmations.get().empty());
    EXPECT_TRUE(test::authenticatedPeers(*m->engine).empty());
  }
}

// Without unpredictable bytes no challenge can be made: the copy drops the connection rather
// than let a peer in unproven, and once its random source works again the peers pair.
TEST_F(TrustMesh, AFailingRandomSourceLetsNoPeerInUnproven) {
  a = &add(kA, "alpha", "192.168.1.10");
  z = &add(kZ, "zulu", "192.168.1.20");
  for (auto* m : {a, z}) {
    m->engine->setPskPassphrase("correct horse");
    m->engine->setPskEnabled(true);
  }
  a->engine->start();
  z->engine->start();
  // After the identity is made: the source fails just when a connection needs a challenge.
  a->random.failing = true;
  loop.advance(5);

  EXPECT_GE(count(*a, "AUTH: could not make a challenge for "), 1u);
  for (auto* m : {a, z}) {
    SCOPED_TRACE(m->engine->deviceId());
    EXPECT_TRUE(test::authenticatedPeers(*m->engine).empty());
    EXPECT_EQ(count(*m, "Peer "), 0u) << "no greeting was heard";
    EXPECT_TRUE(m->engine->view().trust.pendingConfirmations.get().empty());
  }
  EXPECT_EQ(test::peerOf(*a->engine).connectionCount(), 0u);

  a->random.failing = false;
  loop.advance(60);
  for (auto* m : {a, z}) {
    SCOPED_TRACE(m->engine->deviceId());
    EXPECT_TRUE(test::isAuthenticated(*m->engine, other(*m)));
    EXPECT_TRUE(logged(*m, "Peer " + other(*m) + " is READY."));
  }
}

}  // namespace
}  // namespace lumivane
