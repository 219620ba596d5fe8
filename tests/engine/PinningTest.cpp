/*
 * Tests certificate-fingerprint pinning in the share engine through TrustFixture. Each test pins
 * fingerprints and opens connections whose fingerprint is already captured, readable later, or
 * absent. It then calls enforcePinning and checks the verdict, the console lines, the
 * pending-confirmation queue, cancelled connections and isPeerConfirmed. A peer without a pin
 * proceeds but is queued for the user, and resolvePeerConfirmation then pins it or drops it.
 * Further tests cover resetting pins while stopped, while sharing and at launch, and listing peers
 * that send an old passphrase challenge for rebuild.
 */
#include <gtest/gtest.h>

#include "engine/SettingsKeys.hpp"
#include "engine/TrustFixture.hpp"
#include "support/ShareManagerTestPeer.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane {
namespace {

using test::CertifiedConnection;

// kPeer is the id that connects in most tests; kOther stands for a second peer, or for one that
// never connects at all.
const std::string kPeer = "PEER-A";
const std::string kOther = "PEER-B";

// Builds the exact console line expected when a stored pin differs from the captured fingerprint.
// It is used both as a table entry and to count repeated mismatches, so its wording must track the
// engine's message character for character.
std::string mismatchLine(const std::string& id, const std::string& pin, const std::string& got) {
  return "PIN MISMATCH for " + id + ": expected " + pin + ", got " + got +
         ". DROPPING connection (possible MITM / cert changed). If this peer's identity "
         "legitimately changed (OS reinstall, keychain/signing change), clear the stale pin: "
         "tray menu \u2192 \"Reset Trusted Peers\", or relaunch with --reset-pins. See #111.";
}

// Adds nothing to TrustFixture; the engine, machine, cancelled record and helpers all come from
// the fixture and persist across loop iterations within one test.
class Pinning : public test::TrustFixture {};

TEST_F(Pinning, DecidesEachConnectionByItsPin) {
  const std::string a = fingerprintOf('a'), b = fingerprintOf('b');
  // A real self-signed certificate lets the late-capture case compute a fingerprint that the
  // engine can read from the connection itself.
  const Bytes certificate = testing::makeSelfSignedCredentials("peer").certificateDer;
  ASSERT_FALSE(certificate.empty());
  // Pinning this value in the late-capture case makes the fingerprint the engine reads later match
  // the pin.
  const std::string readable = Fingerprint::ofCertificate(certificate);
  // none means nothing is connected under the id, captured means connectPeer recorded a
  // fingerprint up front, lateReadable means a certificate is present but nothing is captured yet,
  // and unreadable means the connection carries no certificate.
  enum class Link { none, captured, lateReadable, unreadable };
  struct Case {
    const char* name;
    std::optional<std::string> pin;
    Link link;
    std::string captured;  // Link::captured
    // Expected return of enforcePinning; a connection is expected to be cancelled exactly when
    // this is false.
    bool proceeds;
    // Only a prefix of the console of this length is compared, so later lines from dropping a
    // connection don't break the case.
    std::vector<std::string> log;
    std::vector<std::string> asked;  // ids queued for the user
  } cases[] = {
      {"the pin matches: no prompt",
       a,
       Link::captured,
       a,
       true,
       {"PIN: fingerprint OK for PEER-A."},
       {}},
      {"the pin differs: dropped, pin kept",
       a,
       Link::captured,
       b,
       false,
       {mismatchLine(kPeer, a, b)},
       {}},
      {"no pin: the user is asked",
       std::nullopt,
       Link::captured,
       b,
       true,
       {"PIN: new peer PEER-A (PEER-A) awaiting user confirmation of fingerprint " + b +
        " (#146)."},
       {kPeer}},
      {"an empty captured fingerprint proves nothing",
       a,
       Link::captured,
       "",
       false,
       {"PIN: no readable fingerprint for PEER-A \u2014 DROPPING connection, will reconnect "
        "(fail-closed, #147)."},
       {}},
      {"nothing captured yet: read now",
       readable,
       Link::lateReadable,
       "",
       true,
       {"PIN: late fingerprint capture succeeded for PEER-A (#147).",
        "PIN: fingerprint OK for PEER-A."},
       {}},
      {"no certificate at all: fail closed",
       a,
       Link::unreadable,
       "",
       false,
       {"PIN: no readable fingerprint for PEER-A \u2014 DROPPING connection, will reconnect "
        "(fail-closed, #147)."},
       {}},
      {"no connection under the id: fail closed",
       std::nullopt,
       Link::none,
       "",
       false,
       {"PIN: no readable fingerprint for PEER-A \u2014 DROPPING connection, will reconnect "
        "(fail-closed, #147)."},
       {}},
  };
  // Every case clears trust state, the connection table, the published pending list, the cancelled
  // record and the console, so no pin, prompt or message leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testPeer(engine).resetTrustState();
    testPeer(engine).connections().table.clear();
    testPeer(engine).trust().published.pendingConfirmations.set({});
    cancelled.clear();
    machine.console.clear();
    // A case with no pin leaves the peer unknown, which is the only path that queues a prompt.
    if (c.pin) pin(kPeer, *c.pin);
    std::shared_ptr<Connection> connection;
    switch (c.link) {
      case Link::none:
        break;
      case Link::captured:
        // connectPeer both adds the connection and records c.captured; an empty string here still
        // counts as captured, and the table expects it to fail closed.
        connection = connectPeer(kPeer, c.captured);
        break;
      case Link::lateReadable:
        connection = std::make_shared<CertifiedConnection>(certificate);
        testPeer(engine).addConnection(kPeer, connection);
        break;
      case Link::unreadable:
        connection = std::make_shared<CertifiedConnection>(std::nullopt);
        testPeer(engine).addConnection(kPeer, connection);
        break;
    }

    // The checks below run whether or not the peer proceeds, so a failing case still reports every
    // differing expectation.
    EXPECT_EQ(testPeer(engine).enforcePinning(kPeer), c.proceeds);
    // What the pin check says comes first; dropping a connection may add the clean-up's own.
    auto said = machine.console.messages();
    // Truncating to the expected length ignores extra clean-up lines; if the engine logged fewer
    // lines, nothing is cut and the comparison fails as it should.
    said.resize(std::min(said.size(), c.log.size()));
    EXPECT_EQ(said, c.log);
    EXPECT_EQ(pendingIds(), c.asked);
    if (connection) {
      EXPECT_EQ(wasCancelled(connection), !c.proceeds);
    }
    // Whatever the verdict, an existing pin must stay as it was: a mismatch does not overwrite it,
    // and a match does not rewrite it.
    if (c.pin) {
      EXPECT_EQ(testPeer(engine).trust().peerFingerprints.at(kPeer), *c.pin);
    }
    // Proceeding is not enough for confirmation; the no-pin case proceeds while it awaits the
    // user, so it must read as unconfirmed.
    EXPECT_EQ(engine.isPeerConfirmed(kPeer), c.proceeds && c.pin.has_value());
  }
}

// Confirmation needs both a pin and a live connection whose captured fingerprint equals it;
// changing either one flips the result.
TEST_F(Pinning, ConfirmedOnlyWhileThePinnedCertificateIsConnected) {
  const std::string a = fingerprintOf('a');
  pin(kPeer, a);
  EXPECT_FALSE(engine.isPeerConfirmed(kPeer)) << "pinned but not connected";
  connectPeer(kPeer, fingerprintOf('b'));
  EXPECT_FALSE(engine.isPeerConfirmed(kPeer)) << "connected with another certificate";
  // Overwriting the captured fingerprint stands for the connection presenting the pinned
  // certificate, without reconnecting.
  testPeer(engine).record(kPeer).capturedFingerprint = a;
  EXPECT_TRUE(engine.isPeerConfirmed(kPeer));
  EXPECT_FALSE(engine.isPeerConfirmed(kOther)) << "neither pinned nor connected";
}

// While a request is pending, a reconnect under the same id proceeds again but must neither queue
// a second entry nor open a second window.
TEST_F(Pinning, AsksOnceForAPeerThatConnectsAgainWhileAwaiting) {
  connectPeer(kPeer, fingerprintOf('a'));
  EXPECT_TRUE(testPeer(engine).enforcePinning(kPeer));
  // A second connection of the same peer, greeted under the same id.
  connectPeer(kPeer, fingerprintOf('a'));
  EXPECT_TRUE(testPeer(engine).enforcePinning(kPeer));

  EXPECT_EQ(pendingIds(), std::vector<std::string>{kPeer});
  EXPECT_EQ(machine.desktop.trustWindowsOpened, 1u);
  EXPECT_FALSE(engine.isPeerConfirmed(kPeer)) << "control stays blocked until the user decides";
}

TEST_F(Pinning, TheWindowStaysOpenUntilTheLastRequestIsDecided) {
  const std::string a = fingerprintOf('a'), b = fingerprintOf('b');
  // Only kOther gets a host name, so the expected list shows kPeer falling back to its id as the
  // display name.
  testPeer(engine).connections().peerHostnames[kOther] = "studio";
  connectPeer(kPeer, a);
  connectPeer(kOther, b);
  testPeer(engine).enforcePinning(kPeer);
  testPeer(engine).enforcePinning(kOther);
  // Entries stay in request order, and each holds the id, the display name and the fingerprint
  // shown to the user.
  EXPECT_EQ(engine.view().trust.pendingConfirmations.get(),
            (std::vector<PeerConfirmation>{{kPeer, kPeer, a}, {kOther, "studio", b}}));
  EXPECT_TRUE(machine.desktop.trustWindowOpen);

  // Deciding one request removes only that entry; the window stays open while any entry remains.
  engine.resolvePeerConfirmation(kPeer, true);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{kOther});
  EXPECT_TRUE(machine.desktop.trustWindowOpen);
  EXPECT_EQ(machine.desktop.trustWindowCloses, 0u);

  // A rejection of the last request empties both the published list and the internal awaiting set,
  // and closes the window.
  engine.resolvePeerConfirmation(kOther, false);
  EXPECT_TRUE(pendingIds().empty());
  EXPECT_FALSE(machine.desktop.trustWindowOpen);
  EXPECT_TRUE(testPeer(engine).trust().peersAwaitingConfirmation.empty());
}

// Approval pins only if the request is still pending and the captured fingerprint is still the one
// that was shown; otherwise it logs and pins nothing. Only a rejection cancels the connection.
TEST_F(Pinning, TheUsersDecisionPinsOrDrops) {
  const std::string a = fingerprintOf('a'), b = fingerprintOf('b');
  enum class Before { asIs, certificateChanged, withdrawn };
  struct Case {
    const char* name;
    bool approve;
    Before before;
    std::string log;
    bool pinned;
    bool dropped;
  } cases[] = {
      {"trusted", true, Before::asIs, "PIN: user TRUSTED PEER-A \u2014 fingerprint pinned (#146).",
       true, false},
      {"trusted after the certificate changed", true, Before::certificateChanged,
       "PIN: PEER-A approved but fingerprint changed/gone since prompt \u2014 not pinning (#146).",
       false, false},
      {"trusted after the request was withdrawn", true, Before::withdrawn,
       "PIN: PEER-A approved but fingerprint changed/gone since prompt \u2014 not pinning (#146).",
       false, false},
      {"rejected", false, Before::asIs,
       "PIN: user REJECTED PEER-A \u2014 dropping connection (#146).", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testPeer(engine).resetTrustState();
    testPeer(engine).trust().published.pendingConfirmations.set({});
    // Clearing the persisted pins makes storedPins reflect only what this case's decision saved.
    machine.settings.remove(SettingsKeys::peerFingerprints);
    cancelled.clear();
    machine.console.clear();
    auto connection = connectPeer(kPeer, a);
    // No pin exists yet, so this proceeds and queues the prompt that the decision below answers.
    ASSERT_TRUE(testPeer(engine).enforcePinning(kPeer));
    if (c.before == Before::certificateChanged)
      testPeer(engine).record(kPeer).capturedFingerprint = b;
    if (c.before == Before::withdrawn) {
      // Withdrawing the only request must already close the window, before any decision arrives.
      testPeer(engine).clearPendingConfirmation(kPeer);
      EXPECT_FALSE(machine.desktop.trustWindowOpen);
    }

    engine.resolvePeerConfirmation(kPeer, c.approve);
    EXPECT_TRUE(logged(c.log)) << c.log;
    EXPECT_EQ(testPeer(engine).trust().peerFingerprints.contains(kPeer), c.pinned);
    EXPECT_EQ(storedPins().contains(kPeer), c.pinned) << "pins are persisted when they change";
    EXPECT_EQ(engine.isPeerConfirmed(kPeer), c.pinned);
    // An approval that cannot pin leaves the connection alone; it stays unconfirmed rather than
    // dropped.
    EXPECT_EQ(wasCancelled(connection), c.dropped);
    EXPECT_TRUE(pendingIds().empty());
    EXPECT_FALSE(machine.desktop.trustWindowOpen);
  }
}

// A rejection is not remembered, so the same certificate on a new connection is prompted for
// again.
TEST_F(Pinning, ARejectedPeerIsAskedForAgainOnItsNextConnection) {
  connectPeer(kPeer, fingerprintOf('a'));
  testPeer(engine).enforcePinning(kPeer);
  engine.resolvePeerConfirmation(kPeer, false);

  connectPeer(kPeer, fingerprintOf('a'));
  EXPECT_TRUE(testPeer(engine).enforcePinning(kPeer));
  EXPECT_EQ(pendingIds(), std::vector<std::string>{kPeer});
  EXPECT_TRUE(machine.desktop.trustWindowOpen);
}

// Each rename moves the connection to a new id and enforces under that id. The request under the
// old id is withdrawn and replaced, so after twenty renames exactly one request, for PEER-20,
// remains. Because the list never empties, the window never closes.
TEST_F(Pinning, OneConnectionRenamedThroughManyIdsLeavesOneRequest) {
  connectPeer("PEER-0", fingerprintOf('a'));
  testPeer(engine).enforcePinning("PEER-0");
  for (int i = 1; i <= 20; ++i) {
    const std::string from = "PEER-" + std::to_string(i - 1), to = "PEER-" + std::to_string(i);
    rename(from, to);
    // Sets the captured fingerprint under the new id before enforcing, so each step sees the same
    // certificate.
    testPeer(engine).record(to).capturedFingerprint = fingerprintOf('a');
    EXPECT_TRUE(testPeer(engine).enforcePinning(to));
  }
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"PEER-20"});
  EXPECT_EQ(testPeer(engine).trust().peersAwaitingConfirmation, std::set<std::string>{"PEER-20"});
  EXPECT_TRUE(logged("PIN: withdrawing the request of PEER-19 \u2014 it is no longer connected."));
  EXPECT_EQ(machine.desktop.trustWindowCloses, 0u) << "the window stays up throughout";
}

// An id of this provisional form is refused as a peer id: the connection is dropped and no prompt
// is queued, so nothing is ever pinned under it.
TEST_F(Pinning, NeverPinsUnderAProvisionalKey) {
  auto connection = connectPeer("incoming-0a1b", fingerprintOf('a'));
  EXPECT_FALSE(testPeer(engine).enforcePinning("incoming-0a1b"));
  EXPECT_TRUE(wasCancelled(connection));
  EXPECT_TRUE(pendingIds().empty());
  EXPECT_TRUE(
      logged("PIN: refusing the provisional key incoming-0a1b as a peer id \u2014 "
             "DROPPING connection (fail-closed)."));
}

TEST_F(Pinning, ClearingARequestThatIsNotPendingChangesNothing) {
  connectPeer(kPeer, fingerprintOf('a'));
  testPeer(engine).enforcePinning(kPeer);
  // kOther has no pending request, so the queue and window are untouched.
  testPeer(engine).clearPendingConfirmation(kOther);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{kPeer});
  EXPECT_TRUE(machine.desktop.trustWindowOpen);
}

TEST_F(Pinning, APinnedPeerWithANewCertificateIsDroppedUntilThePinsAreReset) {
  const std::string a = fingerprintOf('a'), b = fingerprintOf('b');
  pin(kPeer, a);
  // Persisting the pin makes the reset below report one cleared stored fingerprint.
  testPeer(engine).savePeerFingerprints();
  // Three attempts show that repeated mismatches keep failing the same way: each is dropped and
  // logged, the pin is kept, and no prompt is queued.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto connection = connectPeer(kPeer, b);
    EXPECT_FALSE(testPeer(engine).enforcePinning(kPeer));
    EXPECT_TRUE(wasCancelled(connection));
    EXPECT_EQ(testPeer(engine).trust().peerFingerprints.at(kPeer), a)
        << "a mismatch never changes the pin";
    EXPECT_TRUE(pendingIds().empty());
  }
  // Exactly one mismatch line per attempt, so three in total.
  EXPECT_EQ(count(mismatchLine(kPeer, a, b)), 3u);

  engine.resetTrustedPeers();
  EXPECT_TRUE(
      logged("PIN: reset \u2014 cleared 1 stored peer fingerprint(s). Peers will be "
             "re-trusted on next connect."));
  EXPECT_TRUE(storedPins().empty());
  // The engine was never started, so the reset has no sharing to reconnect.
  EXPECT_FALSE(logged("PSK settings changed \u2014 reconnecting.")) << "not running";

  // After the reset, certificate b is unknown rather than mismatched, so it goes to the user
  // instead of being dropped.
  connectPeer(kPeer, b);
  EXPECT_TRUE(testPeer(engine).enforcePinning(kPeer));
  EXPECT_EQ(pendingIds(), std::vector<std::string>{kPeer});
}

// While sharing, a reset cancels every connection and restarts sharing, so a peer confirmed by its
// old pin must be asked again.
TEST_F(Pinning, ResetWhileSharingReconnectsEveryPeerToAskAgain) {
  // Marked resolved before start; the assertion below then requires sharing to be running.
  machine.settings.set(SettingsKeys::securityChoiceResolved, true);
  engine.start();
  ASSERT_TRUE(engine.view().lifecycle.isRunning.get());
  const std::string a = fingerprintOf('a');
  pin(kPeer, a);
  auto connection = connectPeer(kPeer, a);
  ASSERT_TRUE(testPeer(engine).enforcePinning(kPeer));
  ASSERT_TRUE(engine.isPeerConfirmed(kPeer));

  engine.resetTrustedPeers();
  EXPECT_TRUE(logged("PSK settings changed \u2014 reconnecting."));
  EXPECT_TRUE(wasCancelled(connection));
  // Zero connections right after the reset shows the confirmed peer's connection was removed, not
  // only cancelled.
  EXPECT_TRUE((testPeer(engine).connectionCount() == 0));
  EXPECT_TRUE(engine.view().lifecycle.isRunning.get()) << "sharing restarts";

  connectPeer(kPeer, a);
  EXPECT_TRUE(testPeer(engine).enforcePinning(kPeer));
  EXPECT_EQ(pendingIds(), std::vector<std::string>{kPeer});
  EXPECT_FALSE(engine.isPeerConfirmed(kPeer));
}

// A v1 challenge on an incoming connection lists the peer for rebuild only when the passphrase is
// on and a fingerprint is captured. The label is the host name of a peer whose pin matches that
// fingerprint; otherwise it is the short fingerprint with an ellipsis.
TEST_F(Pinning, PeersSpeakingAnOldPassphraseProtocolAreListedForRebuild) {
  const std::string a = fingerprintOf('a');
  struct Case {
    const char* name;
    bool psk;
    bool captured;
    std::optional<std::string> pinnedHost;
    std::map<std::string, std::string> listed;
  } cases[] = {
      {"passphrase off: nothing", false, true, "studio", {}},
      {"no certificate read: nothing", true, false, "studio", {}},
      {"pinned with a host name", true, true, "studio", {{a, "studio"}}},
      {"unknown: the short fingerprint", true, true, std::nullopt, {{a, "aaaaaaaa\u2026"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testPeer(engine).resetTrustState();
    // Clearing the published list keeps entries from earlier cases out of this comparison.
    testPeer(engine).trust().published.peersNeedingRebuild.set({});
    testPeer(engine).connections().peerHostnames.clear();
    engine.setPskEnabled(c.psk);
    // connectPeer records a fingerprint, while connect adds the connection without one, which must
    // list nothing.
    if (c.captured)
      connectPeer("incoming-00ab", a);
    else
      connect("incoming-00ab");
    // The pin is stored under kPeer while the message arrives under the incoming key, so the label
    // is found by fingerprint, not by id.
    if (c.pinnedHost) {
      pin(kPeer, a);
      testPeer(engine).connections().peerHostnames[kPeer] = *c.pinnedHost;
    }
    testPeer(engine).processMessage("AUTH_CHALLENGE v1 00", "incoming-00ab");
    EXPECT_EQ(engine.view().trust.peersNeedingRebuild.get(), c.listed);
  }
}

// A v1 response also lists the peer; a later v2 challenge from the same peer removes the entry.
TEST_F(Pinning, ACurrentChallengeTakesThePeerOffTheRebuildList) {
  const std::string a = fingerprintOf('a');
  engine.setPskEnabled(true);
  connectPeer(kPeer, a);
  testPeer(engine).processMessage("AUTH_RESPONSE v1 short", kPeer);
  ASSERT_EQ(engine.view().trust.peersNeedingRebuild.get().size(), 1u);

  // No passphrase here, so nothing is answered, but the peer is up to date.
  testPeer(engine).processMessage(
      "AUTH_CHALLENGE v2 " + std::string(32, '1') + " " + std::string(64, '2'), kPeer);
  EXPECT_TRUE(engine.view().trust.peersNeedingRebuild.get().empty());
  // No passphrase is configured, so the v2 challenge is accepted as current but nothing is sent in
  // reply.
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

// Uses its own loop and machine instead of the fixture, because the option must act while the
// engine is built. One pin is stored beforehand, so the reset must report one cleared fingerprint.
TEST(PinningAtLaunch, ResetPinsOptionForgetsThePinsBeforeSharingStarts) {
  sim::SimEventLoop loop;
  sim::SimMachine machine(loop);
  machine.settings.set(SettingsKeys::peerFingerprints,
                       SettingsCodec::encodeTextMap({{"PEER-A", std::string(64, 'a')}}));
  machine.system.args = {"--reset-pins"};
  ShareManager& engine = machine.build();
  EXPECT_TRUE(testPeer(engine).trust().peerFingerprints.empty());
  EXPECT_TRUE(
      SettingsCodec::decodeTextMap(machine.settings.value(SettingsKeys::peerFingerprints)).empty());
  EXPECT_TRUE(machine.console.hasMessage(
      "PIN: reset \u2014 cleared 1 stored peer fingerprint(s). Peers will be re-trusted on next "
      "connect."));
  // Sharing has not started during the build, so the reset must not log a reconnect.
  EXPECT_FALSE(machine.console.hasMessage("PSK settings changed \u2014 reconnecting."));
}

}  // namespace
}  // namespace lumivane
