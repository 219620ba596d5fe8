/*
 * Tests the control interface that reports the engine's status, its peers and pending trust
 * confirmations, and that carries out trust, reject and pin-reset decisions. The TrustFixture
 * supplies the engine, the connection helpers and a record of cancelled connections.
 * connectThree() puts three peers into distinct trust states. The decision test resets the trust
 * state before each case so no case sees another's pins.
 */
#include "engine/EngineControl.hpp"

#include <gtest/gtest.h>

#include "engine/TrustFixture.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

namespace P = ControlProtocol;

class EngineControlTest : public test::TrustFixture {
 protected:
  EngineControl control{engine};
  const std::string a = fingerprintOf('a');
  const std::string b = fingerprintOf('b');

  // PEER-T is trusted, PEER-W awaits trust and incoming-0001 has not said who it is.
  void connectThree() {
    // The hostname is set before PEER-T connects so its entry carries the name; enforcing pinning
    // on PEER-W leaves it awaiting confirmation.
    testPeer(engine).connections().peerHostnames["PEER-T"] = "studio";
    pin("PEER-T", a);
    connectPeer("PEER-T", a);
    connectPeer("PEER-W", b);
    testPeer(engine).enforcePinning("PEER-W");
    connectPeer("incoming-0001", b);
  }
};

TEST_F(EngineControlTest, ReportsTheEngineAsItIs) {
  engine.setPskEnabled(true);
  testPeer(engine).identity().localLeafFingerprint = a;
  connectThree();

  auto s = control.status();
  // The engine was never started, so it does not share. The passphrase is enabled with none set,
  // so it counts as unprotected. All three connections count, the provisional one included, but
  // only PEER-W is pending.
  EXPECT_FALSE(s.sharing);
  EXPECT_EQ(s.connectionStatus, "Disconnected");
  EXPECT_EQ(s.deviceId, engine.deviceId());
  EXPECT_EQ(s.hostName, engine.localHostname());
  EXPECT_EQ(s.fingerprint, a);
  EXPECT_TRUE(s.passphraseEnabled);
  EXPECT_TRUE(s.unprotected) << "no passphrase set";
  EXPECT_EQ(s.connectionCount, 3u);
  EXPECT_EQ(s.pendingCount, 1u);

  auto peers = control.peers();
  ASSERT_EQ(peers.size(), 3u);
  struct Expected {
    std::string id, name;
    P::PeerTrust trust;
  } expected[] = {{"PEER-T", "studio", P::PeerTrust::trusted},
                  {"PEER-W", "", P::PeerTrust::awaitingTrust},
                  {"incoming-0001", "", P::PeerTrust::notTrusted}};
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(peers[i].id, expected[i].id);
    EXPECT_EQ(peers[i].name, expected[i].name);
    EXPECT_EQ(peers[i].trust, expected[i].trust);
  }
  EXPECT_EQ(control.pending(), (std::vector<PeerConfirmation>{{"PEER-W", "PEER-W", b}}));
}

TEST_F(EngineControlTest, DecidesThroughTheTrustWindowsOperation) {
  enum class Before { asIs, certificateChanged };
  // Trusting needs a typed fingerprint start that matches what the peer presents and is long
  // enough: eight characters or the whole fingerprint pass, four or none fail. Only a pending id
  // can be decided, so a trusted peer answers like an unknown one, and a certificate changed since
  // the request yields notPinned.
  struct Case {
    const char* name;
    bool approve;
    std::string id;
    std::string prefix;  // the fingerprint start the user typed
    Before before;
    P::Decision decision;
    bool pinned;
    bool dropped;
  } cases[] = {
      {"trust", true, "PEER-W", "bbbbbbbb", Before::asIs, P::Decision::done, true, false},
      {"trust with the whole fingerprint", true, "PEER-W", std::string(64, 'b'), Before::asIs,
       P::Decision::done, true, false},
      {"reject", false, "PEER-W", "", Before::asIs, P::Decision::done, false, true},
      {"trust an unknown id", true, "PEER-X", "bbbbbbbb", Before::asIs, P::Decision::unknownId,
       false, false},
      {"reject an unknown id", false, "PEER-X", "", Before::asIs, P::Decision::unknownId, false,
       false},
      {"trust a trusted peer", true, "PEER-T", "aaaaaaaa", Before::asIs, P::Decision::unknownId,
       true, false},
      {"trust after the certificate changed", true, "PEER-W", "bbbbbbbb",
       Before::certificateChanged, P::Decision::notPinned, false, false},
      // Another device took the id after the user compared: what it presents is not what the
      // user typed.
      {"trust with another certificate's fingerprint", true, "PEER-W", "aaaaaaaa", Before::asIs,
       P::Decision::fingerprintMismatch, false, false},
      {"trust with a prefix too short to tell", true, "PEER-W", "bbbb", Before::asIs,
       P::Decision::fingerprintMismatch, false, false},
      {"trust with no prefix", true, "PEER-W", "", Before::asIs, P::Decision::fingerprintMismatch,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing trust state, pending requests and cancellations makes each case start from the same
    // three connections.
    testPeer(engine).resetTrustState();
    testPeer(engine).trust().published.pendingConfirmations.set({});
    cancelled.clear();
    connectThree();
    if (c.before == Before::certificateChanged)
      testPeer(engine).record("PEER-W").capturedFingerprint = a;

    auto outcome = c.approve ? control.trust(c.id, c.prefix) : control.reject(c.id);
    EXPECT_EQ(outcome.decision, c.decision);
    EXPECT_EQ(testPeer(engine).trust().peerFingerprints.contains(c.id), c.pinned);
    // Of these cases, only the reject cancels the peer's connection.
    EXPECT_EQ(!cancelled.empty(), c.dropped);
    if (c.decision == P::Decision::unknownId) {
      EXPECT_EQ(pendingIds(), std::vector<std::string>{"PEER-W"}) << "nothing was decided";
    } else if (c.decision == P::Decision::fingerprintMismatch) {
      EXPECT_EQ(pendingIds(), std::vector<std::string>{"PEER-W"}) << "still for the user";
      EXPECT_EQ(outcome.fingerprint, b) << "the reply names what is presented";
    } else {
      EXPECT_TRUE(pendingIds().empty());
      EXPECT_EQ(outcome.fingerprint, b) << "the reply names what was asked about";
    }
  }
}

TEST_F(EngineControlTest, ResetForgetsEveryPin) {
  pin("PEER-T", a);
  pin("PEER-U", b);
  // resetPins returns how many pins it removed, so a second call finds none.
  EXPECT_EQ(control.resetPins(), 2u);
  EXPECT_TRUE(testPeer(engine).trust().peerFingerprints.empty());
  EXPECT_EQ(control.resetPins(), 0u);
}

}  // namespace
}  // namespace lumivane
