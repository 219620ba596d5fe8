/*
 * Tests passphrase authentication between engines: answering challenges, checking responses, the
 * order of the exchange while key derivations run off the loop, reconnects after settings change,
 * and keeping the passphrase in the keystore. The Passphrase fixture plays the peer against one
 * engine: it plants the challenge the engine would have sent in the connection record and builds
 * answers with PskAuth from both leaf fingerprints. PassphraseExchange wires two engines and
 * carries only their AUTH_ frames between them, round by round. PassphraseSettings and
 * PassphraseLoad check the debounced reconnect, the keystore writes and how the stored passphrase
 * is chosen at build.
 */
#include <gtest/gtest.h>

#include "core/trust/PskAuth.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/TLSIdentity.hpp"
#include "engine/TrustFixture.hpp"
#include "support/ShareManagerTestPeer.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane {
namespace {

const std::string kReconnectLine = "PSK settings changed \u2014 reconnecting.";
const std::string kPassphrase = "correct horse";

std::string challengeFrame(const PskAuth::Challenge& c) {
  // Built with its terminator, so a receive treats it as one complete message.
  return Wire::AuthChallenge{c.saltHex, c.nonceHex}.build() + '\0';
}

// A challenge as a peer makes one: fresh bytes on every call.
PskAuth::Challenge freshChallenge() {
  // Static and seeded: the run can be repeated, and the sequence carries on across calls, so
  // successive challenges differ.
  static sim::SeededRandom random{99};
  return *PskAuth::newChallenge([](std::span<std::uint8_t> out) { return random.fill(out); });
}

bool startsWith(const std::string& frame, std::string_view prefix) {
  return frame.starts_with(prefix);
}

// One engine with the passphrase on and a peer connected; the test plays the peer.
class Passphrase : public test::TrustFixture {
 protected:
  // Two different fingerprints; a proof is made from both, and without either one no answer is
  // sent or checked.
  const std::string local = fingerprintOf('1');
  const std::string remote = fingerprintOf('2');

  void SetUp() override {
    engine.setPskEnabled(true);
    engine.setPskPassphrase(kPassphrase);
    // Set by hand, so both fingerprints are known unless a case removes one.
    testPeer(engine).identity().localLeafFingerprint = local;
  }

  // One read from the peer, and the key derivations it started (off the loop; here on the
  // loop's next turn).
  void receive(const std::string& key, std::string_view bytes) {
    TrustFixture::receive(key, bytes);
    // Derivations run on the loop's next turn here, so running pending work lets any answer or
    // verdict appear before the test checks.
    loop.runPending();
  }
  void processMessage(const std::string& message, const std::string& key) {
    testPeer(engine).processMessage(message, key);
    loop.runPending();
  }

  // What the engine sent as AUTH_RESPONSE, in order.
  std::vector<std::string> responses() const {
    std::vector<std::string> out;
    // Only AUTH_RESPONSE frames, each still ending in its NUL.
    for (const auto& [key, frame] : sent)
      if (startsWith(frame, "AUTH_RESPONSE ")) out.push_back(frame);
    return out;
  }

  // The challenge this side sent when the connection under `key` became ready.
  PskAuth::Challenge challengeSentOn(const std::string& key) {
    auto challenge = freshChallenge();
    // Stands in for the challenge the engine sends when the connection becomes ready; the returned
    // copy lets the test answer it.
    testPeer(engine).record(key).pendingChallenge = challenge;
    return challenge;
  }

  // The peer's answer to `challenge`, made with `passphrase`.
  std::string answer(const PskAuth::Challenge& challenge, const std::string& passphrase) {
    auto proof =
        PskAuth::response(passphrase, challenge.saltHex, challenge.nonceHex, remote, local);
    return Wire::AuthResponse{*proof}.build();
  }
};

// An answer needs the mode on, a non-empty passphrase and both fingerprints. Without the mode or
// the passphrase it stays silent; without a fingerprint it logs and drops the challenge, but never
// the connection.
TEST_F(Passphrase, AnswersAChallengeOnlyWhenItCanBindTheProof) {
  const auto challenge = freshChallenge();
  struct Case {
    const char* name;
    bool psk;
    std::string passphrase;
    bool localKnown;
    bool peerCaptured;
    bool answers;
    std::optional<std::string> log;
  } cases[] = {
      {"everything present", true, kPassphrase, true, true, true, std::nullopt},
      {"passphrase mode off", false, kPassphrase, true, true, false, std::nullopt},
      {"no passphrase set", true, "", true, true, false, std::nullopt},
      {"own fingerprint unknown", true, kPassphrase, false, true, false,
       "AUTH: cannot bind challenge from PEER-A \u2014 missing leaf fingerprint (#142). "
       "Dropping."},
      {"peer certificate unread", true, kPassphrase, true, false, false,
       "AUTH: cannot bind challenge from PEER-A \u2014 missing leaf fingerprint (#142). "
       "Dropping."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so no challenge answered earlier makes this one look like a repeat.
    testPeer(engine).resetTrustState();
    engine.setPskEnabled(c.psk);
    engine.setPskPassphrase(c.passphrase);
    if (c.localKnown) testPeer(engine).identity().localLeafFingerprint = local;
    // connectPeer records the peer's certificate fingerprint; a plain connect leaves it unread.
    auto connection = c.peerCaptured ? connectPeer("PEER-A", remote) : connect("PEER-A");
    // Cleared so that counts, cancellations and lines belong to this case alone.
    sent.clear();
    cancelled.clear();
    machine.console.clear();

    receive("PEER-A", challengeFrame(challenge));

    ASSERT_EQ(responses().size(), c.answers ? 1u : 0u);
    if (c.answers) {
      // The challenger checks it with the two fingerprints seen from its side.
      auto expected =
          PskAuth::response(kPassphrase, challenge.saltHex, challenge.nonceHex, remote, local);
      // The engine's frame has to equal the expected proof byte for byte, terminator included.
      EXPECT_EQ(responses()[0], Wire::AuthResponse{*expected}.build() + '\0');
    }
    if (c.log) {
      EXPECT_TRUE(logged(*c.log)) << *c.log;
    }
    EXPECT_FALSE(wasCancelled(connection)) << "the challenged side never drops";
  }
}

TEST_F(Passphrase, AnswersOneChallengePerConnection) {
  auto first = connectPeer("incoming-0a0b", remote);
  std::string three;
  for (int i = 0; i < 3; ++i)
    three += challengeFrame(freshChallenge());
  // Three challenges arrive in one read: the first is answered, and the others produce a single
  // line between them.
  receive("incoming-0a0b", three);
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_EQ(count("AUTH: ignoring another AUTH_CHALLENGE from incoming-0a0b \u2014 one per "
                  "connection is answered."),
            1u);

  // The same connection under its peer's id after the greeting.
  rename("incoming-0a0b", "PEER-A");
  // Set again, so the only reason left not to answer is the earlier answer on this connection.
  testPeer(engine).record("PEER-A").capturedFingerprint = remote;
  receive("PEER-A", challengeFrame(freshChallenge()));
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_FALSE(
      logged("AUTH: ignoring another AUTH_CHALLENGE from PEER-A \u2014 one per "
             "connection is answered."))
      << "said once per connection";

  // A new connection of the same peer is a new exchange.
  auto second = connectPeer("PEER-A", remote);
  receive("PEER-A", challengeFrame(freshChallenge()));
  EXPECT_EQ(responses().size(), 2u);
  EXPECT_FALSE(wasCancelled(first));
}

// Each case plants a challenge and builds the peer's answer first, then changes one condition. A
// wrong proof, or one that cannot be checked, ends the connection; with no challenge pending the
// response is ignored silently.
TEST_F(Passphrase, ChecksTheResponseAgainstThePendingChallenge) {
  const std::string missingFingerprint =
      "AUTH: cannot verify response from PEER-A \u2014 missing leaf fingerprint (#142). Dropping.";
  const std::string wrong = "AUTH FAILED for PEER-A \u2014 wrong passphrase. Disconnecting.";
  enum class Setup { asIs, noChallenge, noLocalFingerprint, noCapture, noOwnPassphrase };
  struct Case {
    const char* name;
    Setup setup;
    std::string peerPassphrase;
    bool authenticated;
    bool dropped;
    std::optional<std::string> log;
  } cases[] = {
      {"right passphrase", Setup::asIs, kPassphrase, true, false, std::nullopt},
      {"wrong passphrase", Setup::asIs, "battery staple", false, true, wrong},
      {"a trailing blank is another passphrase", Setup::asIs, kPassphrase + " ", false, true,
       wrong},
      {"no challenge pending: ignored", Setup::noChallenge, kPassphrase, false, false,
       std::nullopt},
      {"own fingerprint unknown", Setup::noLocalFingerprint, kPassphrase, false, true,
       missingFingerprint},
      {"peer certificate unread", Setup::noCapture, kPassphrase, false, true, missingFingerprint},
      {"no passphrase set here: nothing can be proved", Setup::noOwnPassphrase, "", false, true,
       "AUTH: no passphrase set \u2014 cannot verify response from PEER-A. Disconnecting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testPeer(engine).resetTrustState();
    testPeer(engine).identity().localLeafFingerprint = local;
    engine.setPskPassphrase(kPassphrase);
    auto connection = connectPeer("PEER-A", remote);
    // The answer is made before the setup change, so every case sends the same kind of
    // valid-looking response.
    auto challenge = challengeSentOn("PEER-A");
    const std::string response = answer(challenge, c.peerPassphrase);
    switch (c.setup) {
      case Setup::asIs:
        break;
      case Setup::noChallenge:
        testPeer(engine).record("PEER-A").pendingChallenge.reset();
        break;
      case Setup::noLocalFingerprint:
        testPeer(engine).identity().localLeafFingerprint.reset();
        break;
      case Setup::noCapture:
        testPeer(engine).record("PEER-A").capturedFingerprint.reset();
        break;
      case Setup::noOwnPassphrase:
        engine.setPskPassphrase("");
        break;
    }
    cancelled.clear();
    machine.console.clear();

    processMessage(response, "PEER-A");

    EXPECT_EQ(testPeer(engine).connections().isAuthenticated("PEER-A"), c.authenticated);
    EXPECT_EQ(wasCancelled(connection), c.dropped);
    // Whatever the outcome, checking uses up the pending challenge.
    EXPECT_FALSE(testPeer(engine).connections().pendingChallenges().contains("PEER-A"))
        << "a challenge is used once";
    if (c.log) {
      EXPECT_TRUE(logged(*c.log)) << *c.log;
    } else if (!c.authenticated) {
      EXPECT_EQ(logCount(), 0u);
    }
  }
}

// Messages after the proof in the same read are held until the proof is checked, then handled.
// Pinning, which asks the user, runs for a peer id such as "PEER-A" but not for a key still of the
// "incoming-" form.
TEST_F(Passphrase, AVerifiedPeerIsPinnedOnceItHasItsIdAndHeardAtOnce) {
  struct Case {
    std::string key;
    bool pinningRuns;
  } cases[] = {{"PEER-A", true}, {"incoming-1f2e", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    testPeer(engine).identity().localLeafFingerprint = local;
    // Confirmation state from the previous case is cleared so pendingIds reflects only this one.
    testPeer(engine).trust().published.pendingConfirmations.set({});
    testPeer(engine).trust().peersAwaitingConfirmation.clear();
    machine.console.clear();
    delivered.clear();
    connectPeer(c.key, remote);
    auto challenge = challengeSentOn(c.key);

    // Messages after the proof in the same read are admitted.
    receive(c.key, answer(challenge, kPassphrase) + '\0' + "DISPLAY_INFO 1920 1080" + '\0');

    EXPECT_TRUE(testPeer(engine).connections().isAuthenticated(c.key));
    // Kept while the proof was checked, then heard.
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().handler, std::optional(Wire::Kind::displayInfo));
    // The held DISPLAY_INFO is never rejected as unauthenticated.
    EXPECT_EQ(
        count("Ignoring message from unauthenticated peer " + c.key + ": DISPLAY_INFO 1920 10"),
        0u);
    EXPECT_EQ(pendingIds(),
              c.pinningRuns ? std::vector<std::string>{c.key} : std::vector<std::string>{});
  }
}

// The first check uses up the challenge. Replaying the same response then finds nothing pending
// and is ignored silently, even though the flag was reset to false.
TEST_F(Passphrase, AResponseIsCheckedOnlyOnce) {
  connectPeer("PEER-A", remote);
  auto challenge = challengeSentOn("PEER-A");
  const std::string response = answer(challenge, kPassphrase);
  processMessage(response, "PEER-A");
  ASSERT_TRUE(testPeer(engine).connections().isAuthenticated("PEER-A"));
  machine.console.clear();
  testPeer(engine).record("PEER-A").authenticated = false;

  processMessage(response, "PEER-A");
  EXPECT_FALSE(testPeer(engine).connections().isAuthenticated("PEER-A"))
      << "a replay proves nothing";
  EXPECT_EQ(logCount(), 0u);
}

// Key derivations run off the loop (here: half a second of virtual time). The answer goes out
// only on the connection that asked; the greeting that followed the peer's answer in the same
// read is heard once that answer has been checked, and this side greets only after its own
// answer is out, so the peer hears the answer first.
TEST_F(Passphrase, DerivationsRunOffTheLoopAndKeepTheOrderOfTheExchange) {
  // Derivations finish half a second of virtual time after they are queued.
  machine.worker.delaySeconds = 0.5;
  connectPeer("PEER-A", remote);
  receive("PEER-A", challengeFrame(freshChallenge()));
  auto ours = challengeSentOn("PEER-A");
  receive("PEER-A", answer(ours, kPassphrase) + '\0' + "DISPLAY_INFO 1920 1080" + '\0');
  // Nothing is sent while the derivation is running.
  EXPECT_TRUE(responses().empty()) << "still deriving";
  EXPECT_FALSE(testPeer(engine).connections().isAuthenticated("PEER-A"));
  // The DISPLAY_INFO after the proof is held, not refused, while the proof is being checked.
  EXPECT_FALSE(logged("Ignoring message from unauthenticated peer PEER-A: DISPLAY_INFO 1920 10"));

  // 0.6 s passes the 0.5 s derivation delay.
  loop.advance(0.6);
  EXPECT_TRUE(testPeer(engine).connections().isAuthenticated("PEER-A"));
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().handler, std::optional(Wire::Kind::displayInfo));
  std::vector<std::string> order;
  for (const auto& [key, frame] : sent)
    if (startsWith(frame, "AUTH_RESPONSE ") || startsWith(frame, "PEER_HELLO "))
      order.push_back(frame.substr(0, frame.find(' ')));
  // The engine's answer goes out before its greeting.
  EXPECT_EQ(order, (std::vector<std::string>{"AUTH_RESPONSE", "PEER_HELLO"}));
}

TEST_F(Passphrase, AnAnswerWhoseConnectionWentIsNotSentOnItsSuccessor) {
  machine.worker.delaySeconds = 0.5;
  connectPeer("PEER-A", remote);
  receive("PEER-A", challengeFrame(freshChallenge()));
  // The connection goes while its answer is still being derived, and a successor replaces it under
  // the same key.
  tearDown("PEER-A");
  auto successor = connectPeer("PEER-A", remote);
  loop.advance(1);
  // The late answer is not sent on the successor, and the successor is not dropped over it.
  EXPECT_TRUE(responses().empty());
  EXPECT_FALSE(wasCancelled(successor));
}

// The engine is protected only with the mode on and a non-empty passphrase; a single space counts
// as a passphrase.
TEST_F(Passphrase, ProtectionNeedsTheModeAndAPassphrase) {
  struct Case {
    bool psk;
    std::string passphrase;
    bool unprotected;
  } cases[] = {{false, "", true},
               {false, kPassphrase, true},
               {true, "", true},
               {true, kPassphrase, false},
               {true, " ", false}};
  for (const auto& c : cases) {
    engine.setPskEnabled(c.psk);
    engine.setPskPassphrase(c.passphrase);
    EXPECT_EQ(engine.isUnprotected(), c.unprotected) << c.psk << " '" << c.passphrase << "'";
  }
}

// Two engines whose frames the test carries by hand, as the transport would.
class PassphraseExchange : public ::testing::Test {
 protected:
  struct Side {
    sim::SimMachine machine;
    // machine is declared before engine, so it is constructed first and can build the engine here.
    ShareManager& engine = machine.build();
    // The certificate this side presents, and its fingerprint.
    Bytes certificate;
    std::string fingerprint;
    std::string peerKey;  // the other side's id
    std::vector<std::string> outbox;
    std::vector<std::string> allSent;
    std::vector<std::shared_ptr<Connection>> cancelled;
    std::vector<std::optional<Wire::Kind>> handled;

    Side(sim::SimEventLoop& loop, std::uint64_t seed, char fp) : machine(loop, seed) {
      certificate = testing::makeSelfSignedCredentials(std::string(1, fp)).certificateDer;
      // The fingerprint is read from the certificate as a connection would present it; it is empty
      // if none can be read.
      fingerprint = TLSIdentity::leafFingerprint(sim::InertConnection(certificate)).value_or("");
      testPeer(engine).identity().localLeafFingerprint = fingerprint;
      engine.onSendForTest = [this](const std::string&, const std::string& frame) {
        outbox.push_back(frame);
        allSent.push_back(frame);
      };
      engine.onCancelForTest = [this](const std::shared_ptr<Connection>& c) {
        cancelled.push_back(c);
      };
      // Records the handler each message reached, with no handler for a drop, for the gate checks.
      engine.onMessageForTest = [this](const std::string&, const std::string&,
                                       std::optional<Wire::Kind> kind) { handled.push_back(kind); };
    }
    bool logged(const std::string& m) const { return machine.console.hasMessage(m); }
    std::size_t sentCount(std::string_view prefix) const {
      return static_cast<std::size_t>(std::count_if(
          allSent.begin(), allSent.end(), [&](const auto& f) { return f.starts_with(prefix); }));
    }
  };

  sim::SimEventLoop loop;
  // Different seeds and certificate letters give the two sides different fingerprints.
  Side a{loop, 1, 'a'};
  Side b{loop, 2, 'b'};

  // Both connections ready: each side registers the other as the engine does, which with the
  // passphrase on sends its challenge and with it off counts the connection as authenticated.
  // A connection left from an earlier round is cleaned up first.
  void connectBoth() {
    // Each side keys the other by its device id, as after a greeting.
    a.peerKey = b.engine.deviceId();
    b.peerKey = a.engine.deviceId();
    for (Side* s : {&a, &b}) {
      Side& other = s == &a ? b : a;
      auto peer = testPeer(s->engine);
      // A connection left from the previous case is cleaned up so each case starts a fresh
      // exchange.
      if (peer.hasConnection(s->peerKey)) peer.cleanupConnection(s->peerKey);
      // Each side is given a connection that presents the other side's certificate, so it captures
      // the other's fingerprint.
      peer.setupConnection(std::make_shared<sim::InertConnection>(other.certificate), s->peerKey,
                           false);
    }
  }

  // Carries the passphrase frames until neither side has one left to send, letting the key
  // derivations (off the loop) finish between rounds.
  void exchange() {
    // At most 20 rounds; the loop stops early once neither outbox has anything left.
    for (int round = 0; round < 20; ++round) {
      // Runs pending work first, so derivations finished since the last round can queue their
      // frames.
      loop.runPending();
      if (a.outbox.empty() && b.outbox.empty()) break;
      for (Side* s : {&a, &b}) {
        Side& other = s == &a ? b : a;
        // Taking the outbox means frames produced while these are delivered wait for the next
        // round.
        auto frames = std::exchange(s->outbox, {});
        for (const auto& frame : frames) {
          // Only passphrase frames are carried; greetings and other traffic are left undelivered.
          if (!frame.starts_with("AUTH_")) continue;
          auto link = testPeer(other.engine).connection(other.peerKey);
          // Skipped if the other side has already torn its connection down.
          if (!link) continue;
          testPeer(other.engine).processChunk(frame, other.peerKey, link);
        }
      }
    }
  }

  void configure(Side& s, bool psk, const std::string& passphrase) {
    s.engine.setPskEnabled(psk);
    s.engine.setPskPassphrase(passphrase);
  }
};

// Each side sends one challenge and answers the other's. If the passphrases differ, even by a
// trailing blank or by case, each side logs a failure and drops its connection exactly once.
TEST_F(PassphraseExchange, BothSidesProveTheSamePassphrase) {
  struct Case {
    const char* name;
    std::string passphraseA;
    std::string passphraseB;
    bool authenticated;
  } cases[] = {
      {"the same passphrase", kPassphrase, kPassphrase, true},
      {"a trailing blank", kPassphrase, kPassphrase + " ", false},
      {"case matters", kPassphrase, "Correct horse", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (Side* s : {&a, &b}) {
      // Confirmation state, sent frames, cancellations and lines from the previous case are
      // cleared on both sides.
      testPeer(s->engine).trust().peersAwaitingConfirmation.clear();
      testPeer(s->engine).trust().published.pendingConfirmations.set({});
      s->allSent.clear();
      s->cancelled.clear();
      s->machine.console.clear();
    }
    configure(a, true, c.passphraseA);
    configure(b, true, c.passphraseB);
    connectBoth();
    exchange();

    for (Side* s : {&a, &b}) {
      SCOPED_TRACE(s == &a ? "A" : "B");
      EXPECT_EQ(s->sentCount("AUTH_CHALLENGE "), 1u);
      EXPECT_EQ(s->sentCount("AUTH_RESPONSE "), 1u) << "each side answers the other";
      EXPECT_EQ(testPeer(s->engine).connections().isAuthenticated(s->peerKey), c.authenticated);
      EXPECT_EQ(s->cancelled.size(), c.authenticated ? 0u : 1u);
      const std::string failed =
          "AUTH FAILED for " + s->peerKey + " \u2014 wrong passphrase. Disconnecting.";
      EXPECT_EQ(s->logged(failed), !c.authenticated);
      // Past the proof comes the pin check, which asks the user about this new peer.
      EXPECT_EQ(testPeer(s->engine).trust().peersAwaitingConfirmation.contains(s->peerKey),
                c.authenticated);
    }
  }
}

// B, with the mode off, neither challenges nor answers, so A never authenticates B. A drops B's
// greeting and display line, while B, whose gate is open, takes A's.
TEST_F(PassphraseExchange, ASideWithoutThePassphraseIsNeverHeard) {
  configure(a, true, kPassphrase);
  configure(b, false, kPassphrase);
  connectBoth();
  exchange();

  EXPECT_EQ(b.sentCount("AUTH_RESPONSE "), 0u) << "passphrase mode off means no reply";
  EXPECT_EQ(b.sentCount("AUTH_CHALLENGE "), 0u);
  EXPECT_FALSE(testPeer(a.engine).connections().isAuthenticated(a.peerKey));

  for (const std::string& message : {std::string("PEER_HELLO ") + b.engine.deviceId() + " b linux",
                                     std::string("DISPLAY_INFO 1920 1080")}) {
    a.handled.clear();
    testPeer(a.engine).processMessage(message, a.peerKey);
    // Each refused message is recorded as one drop.
    EXPECT_EQ(a.handled, std::vector<std::optional<Wire::Kind>>{std::nullopt}) << message;
    EXPECT_TRUE(a.logged("Ignoring message from unauthenticated peer " + a.peerKey + ": " +
                         message.substr(0, 20)))
        << message;
  }
  b.handled.clear();
  testPeer(b.engine).processMessage("DISPLAY_INFO 1920 1080", b.peerKey);
  EXPECT_EQ(b.handled, std::vector<std::optional<Wire::Kind>>{Wire::Kind::displayInfo})
      << "the side without the passphrase takes every message";
}

class PassphraseSettings : public test::TrustFixture {
 protected:
  // The engine is started before any test changes settings, and the console starts empty.
  void SetUp() override {
    machine.settings.set(SettingsKeys::securityChoiceResolved, true);
    engine.start();
    machine.console.clear();
  }
  std::size_t reconnects() const { return count(kReconnectLine); }
  std::optional<std::string> storedPassphrase() {
    auto read = machine.keystore.copyPassword("com.lumivane.psk", "passphrase");
    if (read.status != KeystoreStatus::success) return std::nullopt;
    return std::string(read.secret.begin(), read.secret.end());
  }
};

// Reconnects wait one second after the last change. A burst at 0, 0.5 and 1.2 s coalesces into one
// reconnect at 2.2 s, while changes at 0 and 1.5 s give two. Setting a value to what it already
// was is no change, a passphrase change with the mode off is ignored, and stopping cancels a
// pending reconnect.
TEST_F(PassphraseSettings, ChangesReconnectOnceASecondAfterTheLast) {
  struct Step {
    double at;
    std::function<void(ShareManager&)> change;
  };
  auto enable = [](bool on) { return [on](ShareManager& e) { e.setPskEnabled(on); }; };
  auto passphrase = [](std::string p) { return [p](ShareManager& e) { e.setPskPassphrase(p); }; };
  auto stop = [](ShareManager& e) { e.stop(); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t reconnects;
  } cases[] = {
      {"mode switched on", {{0, enable(true)}}, 1},
      {"mode set to what it was", {{0, enable(false)}}, 0},
      {"a burst within a second",
       {{0, enable(true)}, {0.5, passphrase("a")}, {1.2, passphrase("ab")}},
       1},
      {"two changes further apart", {{0, enable(true)}, {1.5, enable(false)}}, 2},
      {"passphrase changed while the mode is off", {{0, passphrase("a")}}, 0},
      {"passphrase set to what it was",
       {{0, enable(true)}, {2, passphrase("p")}, {4, passphrase("p")}},
       2},
      {"sharing stopped before the second passed", {{0, enable(true)}, {0.5, stop}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarted in case the previous case stopped it.
    if (!engine.view().lifecycle.isRunning.get()) engine.start();
    // Resetting may itself schedule a reconnect; 5 s lets it fire before the console is cleared.
    engine.setPskEnabled(false);
    engine.setPskPassphrase("");
    loop.advance(5);
    machine.console.clear();
    double now = 0;
    for (const auto& step : c.steps) {
      // Step times are absolute, so only the gap since the last step is advanced.
      loop.advance(step.at - now);
      now = step.at;
      step.change(engine);
    }
    // 10 s lets the last pending reconnect fire.
    loop.advance(10);
    EXPECT_EQ(reconnects(), c.reconnects);
  }
}

TEST_F(PassphraseSettings, TheReconnectWaitsAFullSecondAfterTheLastChange) {
  engine.setPskEnabled(true);
  loop.advance(0.5);
  engine.setPskPassphrase("a");
  // 0.999 s after the last change, 1.499 s after the first: the wait is counted from the last
  // change, so no reconnect yet.
  loop.advance(0.999);
  EXPECT_EQ(reconnects(), 0u);
  loop.advance(0.001);
  EXPECT_EQ(reconnects(), 1u);
  // The reconnect leaves the engine running and the debounce timer idle.
  EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
  EXPECT_FALSE(testPeer(engine).passphrase().pskReconnectDebounce.isActive());
}

TEST_F(PassphraseSettings, KeepsThePassphraseInThePasswordStore) {
  // The store is written off the loop, in order.
  engine.setPskPassphrase("first");
  loop.runPending();
  EXPECT_EQ(storedPassphrase(), "first");
  engine.setPskPassphrase("second");
  // Both writes are queued in order, so the store ends with the later value.
  engine.setPskPassphrase("third");
  loop.runPending();
  EXPECT_EQ(storedPassphrase(), "third");
  EXPECT_FALSE(machine.settings.value(SettingsKeys::pskPassphrase)) << "never in the settings";
  // An empty passphrase removes the stored entry rather than storing an empty one.
  engine.setPskPassphrase("");
  loop.runPending();
  EXPECT_EQ(storedPassphrase(), std::nullopt);
  engine.setPskEnabled(true);
  EXPECT_EQ(machine.settings.value(SettingsKeys::pskEnabled), SettingsValue(true));
}

// At build, the keystore's passphrase takes precedence over one left in the settings. A settings
// passphrase is moved into the keystore and removed from the settings.
TEST(PassphraseLoad, TheEngineStartsWithTheStoredPassphrase) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> legacy;
    std::string inForce;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, ""},
      {"stored", "kept", std::nullopt, "kept"},
      {"left in the settings by an older version", std::nullopt, "old", "old"},
      {"the store wins over the settings", "kept", "old", "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimEventLoop loop;
    sim::SimMachine machine(loop);
    if (c.stored)
      machine.keystore.addPassword("com.lumivane.psk", "passphrase",
                                   Bytes(c.stored->begin(), c.stored->end()));
    if (c.legacy) machine.settings.set(SettingsKeys::pskPassphrase, *c.legacy);
    ShareManager& engine = machine.build();
    // The store is read off the loop; the passphrase is in force once it answered.
    loop.runPending();
    EXPECT_EQ(engine.view().passphrase.pskPassphrase.get(), c.inForce);
    EXPECT_FALSE(machine.settings.value(SettingsKeys::pskPassphrase));
    auto read = machine.keystore.copyPassword("com.lumivane.psk", "passphrase");
    // Whatever ends up in force is also what the keystore holds afterwards.
    EXPECT_EQ(std::string(read.secret.begin(), read.secret.end()), c.inForce);
  }
}

}  // namespace
}  // namespace lumivane
