/*
 * Two real engine copies share one Qt event loop. One listens on loopback and the other dials it.
 * The test waits with settle until both report a ready peer, then checks what each side learnt
 * about the other and what the listener does after the dialler stops. A parameterised test turns
 * on a passphrase at both ends and checks that only identical passphrases give authenticated,
 * ready peers. A mismatch must end in an auth failure and cleanup on both sides, with no READY
 * line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/NetworkProbe.hpp"
#include "support/RealEngineCopy.hpp"

namespace lumivane {
namespace {

using lumivane::testing::qtApp;
using lumivane::testing::settle;
using Lines = std::vector<std::string>;

using RealCopy = lumivane::testing::RealEngineCopy;

TEST(EngineConnection, TwoCopiesConnectOverLoopbackTlsGreetAndNoticeTheClose) {
  qt::QtEventLoop loop{&qtApp()};
  RealCopy a(loop, "A-copy", "alpha", 1);
  RealCopy z(loop, "Z-copy", "zulu", 2);
  a.engine->start();
  z.engine->start();
  ASSERT_TRUE(settle([&] {
    // The port stays 0 until the listener is bound, and matching the log line against that same
    // port means the dial below cannot run ahead of the listener.
    return a.port() != 0 && a.logged("Listener ready on port " + std::to_string(a.port()));
  }));

  // Z dials A under the identifier A expects to present, so the ready check can match it.
  testPeer(*z.engine).connect(Endpoint::hostPort("127.0.0.1", a.port()), "A-copy", false);
  ASSERT_TRUE(settle([&] {
    return a.engine->view().connections.isPeerReady.get() &&
           z.engine->view().connections.isPeerReady.get();
  }));

  EXPECT_EQ(a.engine->view().connections.connectedPeerIds.get(), Lines{"Z-copy"});
  EXPECT_EQ(z.engine->view().connections.connectedPeerIds.get(), Lines{"A-copy"});
  // Each side read the certificate the other presented in the handshake.
  ASSERT_TRUE(testPeer(*a.engine).identity().localLeafFingerprint);
  ASSERT_TRUE(testPeer(*z.engine).identity().localLeafFingerprint);
  // Each side's captured fingerprint must equal the leaf fingerprint the other side reports for
  // itself, so both ends bound the same certificate.
  EXPECT_EQ(testPeer(*a.engine).record("Z-copy").capturedFingerprint.value(),
            *testPeer(*z.engine).identity().localLeafFingerprint);
  EXPECT_EQ(testPeer(*z.engine).record("A-copy").capturedFingerprint.value(),
            *testPeer(*a.engine).identity().localLeafFingerprint);
  EXPECT_EQ(testPeer(*a.engine).connections().peerHostnames.at("Z-copy"), "zulu");
  EXPECT_EQ(testPeer(*z.engine).connections().peerHostnames.at("A-copy"), "alpha");
  // The platform is checked in one direction only.
  EXPECT_EQ(testPeer(*a.engine).connections().peerPlatforms.at("Z-copy"), "linux");
  EXPECT_TRUE(a.logged("Peer Z-copy is READY."));
  EXPECT_TRUE(z.logged("Peer A-copy is READY."));
  // Only the dialler logs the success line, with its connection count, here 1.
  EXPECT_TRUE(z.logged("Connection SUCCESS with A-copy. Total: 1"));

  // Only Z stops, so A has to learn of the close from the connection itself.
  z.engine->stop();
  ASSERT_TRUE(settle([&] { return a.engine->view().connections.connectedPeerIds.get().empty(); }));
  EXPECT_TRUE(a.logged("Connection to Z-copy cleaned up. All control flags reset."));
  EXPECT_FALSE(a.engine->view().connections.isPeerReady.get());
  a.engine->stop();
  // Both engines are stopped first so that nothing they queue is left behind.
  EXPECT_TRUE(testing::drainQueuedEvents());
}

// Passphrases for the dialling side (Z) and the listening side (A), and whether a ready greeting
// is expected.
struct PassphraseCase {
  const char* name;
  const char* dialler;
  const char* listener;
  bool greets;
};

class EngineConnectionPassphrase : public ::testing::TestWithParam<PassphraseCase> {};

// The proof runs over the real handshake's certificates, so a binding that differed between the
// two ends (a certificate read differently by the dialling and the accepting side) fails here.
TEST_P(EngineConnectionPassphrase, OnlyTheSamePassphraseOpensTheGreeting) {
  const PassphraseCase& c = GetParam();
  qt::QtEventLoop loop{&qtApp()};
  RealCopy a(loop, "A-copy", "alpha", 1);
  RealCopy z(loop, "Z-copy", "zulu", 2);
  a.engine->setPskEnabled(true);
  a.engine->setPskPassphrase(c.listener);
  z.engine->setPskEnabled(true);
  z.engine->setPskPassphrase(c.dialler);
  a.engine->start();
  z.engine->start();
  // Only the bound port is awaited, because with a passphrase the ready log line is not what this
  // case checks.
  ASSERT_TRUE(settle([&] { return a.port() != 0; }));

  testPeer(*z.engine).connect(Endpoint::hostPort("127.0.0.1", a.port()), "A-copy", false);
  if (c.greets) {
    ASSERT_TRUE(settle(
        [&] {
          return a.engine->view().connections.isPeerReady.get() &&
                 z.engine->view().connections.isPeerReady.get();
        },
        30000));
    EXPECT_TRUE(testPeer(*a.engine).connections().isAuthenticated("Z-copy"));
    EXPECT_TRUE(testPeer(*z.engine).connections().isAuthenticated("A-copy"));
  } else {
    // Either end may detect the mismatch first, so one failure line is enough.
    ASSERT_TRUE(settle(
        [&] { return a.loggedStart("AUTH FAILED for ") || z.loggedStart("AUTH FAILED for "); },
        30000));
    // Once both ends have let go of the connection no greeting can follow on it.
    ASSERT_TRUE(settle(
        [&] {
          // Any peer identifier is accepted, because the failed connection need not be logged
          // under the expected one.
          auto cleanedUp = [](const RealCopy& copy) {
            for (const auto& m : copy.console.messages())
              if (m.starts_with("Connection to ") &&
                  m.ends_with(" cleaned up. All control flags reset."))
                return true;
            return false;
          };
          return cleanedUp(a) && cleanedUp(z);
        },
        30000));
    EXPECT_FALSE(a.logged("Peer Z-copy is READY."));
    EXPECT_FALSE(z.logged("Peer A-copy is READY."));
  }
  z.engine->stop();
  a.engine->stop();
  EXPECT_TRUE(testing::drainQueuedEvents());
}

// The trailing_blank case shows that passphrases are compared exactly as given: one extra space
// must fail. The name lambda turns each case's name into its test suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineConnectionPassphrase,
    ::testing::Values(PassphraseCase{"same", "correct horse", "correct horse", true},
                      PassphraseCase{"different", "correct horse", "battery staple", false},
                      PassphraseCase{"trailing_blank", "correct horse ", "correct horse", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
