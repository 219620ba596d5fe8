/*
 * Feeds messages to one engine's dispatcher through the WireFixture and checks which handler each
 * one reaches and what gets logged. dispatch clears the delivery record, processes one message
 * under a connection key and expects exactly one entry; a dropped message leaves an entry with no
 * handler. The gate tests turn on passphrase mode to check what is admitted before and after
 * authentication. Sending checks outgoing framing, the refusal of embedded terminators, and the
 * rule that broadcasts reach only trusted connections.
 */
#include <gtest/gtest.h>

#include "engine/WireFixture.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

using K = Wire::Kind;
using std::nullopt;

// 32 and 64 hex digits: a challenge takes both, and a v2 response takes only the 64-digit one (a
// response with kSalt is refused below).
const std::string kSalt = "00112233445566778899aabbccddeeff";
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class MessageDispatch : public test::WireFixture {
 protected:
  // The handler a message reached, if any.
  std::optional<K> dispatch(const std::string& message, const std::string& key = "peer") {
    // Cleared so that the single expected entry belongs to this message.
    delivered.clear();
    testPeer(engine).processMessage(message, key);
    // Every processed message leaves one entry, dropped or not, so a count other than one means it
    // was handled twice or skipped.
    EXPECT_EQ(delivered.size(), 1u);
    return delivered.empty() ? nullopt : delivered.back().handler;
  }
};

TEST_F(MessageDispatch, HandsEachValidMessageToItsHandler) {
  // TAKE_CONTROL is only accepted when it names this engine's own id, so the case uses it.
  const std::string id = engine.deviceId();
  struct Case {
    std::string message;
    std::optional<K> handler;
  } cases[] = {
      {"AUTH_CHALLENGE v2 " + kSalt + " " + kHash, K::authChallenge},
      {"AUTH_RESPONSE v2 " + kHash, K::authResponse},
      {"PEER_HELLO PEER-X host linux", K::peerHello},
      {"PEER_READY", K::peerReady},
      {"DISPLAY_INFO 1920 1080", K::displayInfo},
      {"DISPLAY_SCREENS 0,0,1920,1080", K::displayScreens},
      {"LAYOUT_SNAPSHOT 2 PEER-X {}", K::layoutSnapshot},
      {R"(TOPOLOGY_SYNC {"deviceId":"PEER-X","x":0,"y":0,"w":1,"h":1})", K::topologySync},
      {"CANVAS_POSITION 0 0", K::canvasPosition},
      {"TAKE_CONTROL Right 1919.0 540.0 1.0 0.5 " + id, K::takeControl},
      {"PANIC_RESET", K::panicReset},
      {"RELEASE_CONTROL", K::releaseControl},
      {"RELEASE_CONTROL 0.5", K::releaseControl},  // taken as the bare form
      {"PEER_LAYOUT Left 0.0 0.0", K::peerLayout},
      {"FORWARD PEER-Y Left 0.0 0.5", K::forward},
      {"REMOTE_LOG 2026-01-01 00:00:00.000 hello", K::remoteLog},
      {"CLIPBOARD_TEXT hi", K::clipboardText},
      {"MOUSE_DELTA 5 1 1", K::mouseDelta},
      {"MOUSE_BUTTON 1 0.0 0.0 1", K::mouseButton},
      {"KEY 10 40 0", K::key},
      {"FLAGS 12 0", K::flags},
      {"INPUT_DEGRADED secure_input", K::inputDegraded},
      {"INPUT_RESTORED", K::inputRestored},
      {"SCROLL 22 0 -3", K::scroll},
      {"PING", K::ping},
      {"CURSOR_CENTER", K::cursorCenter},
      {"PONG", K::pong},
      {"TAKE_CONTROL_ACK", K::takeControlAck},
      // dropped
      {"LIVENESS_PROBE", nullopt},
      {"", nullopt},
      {"HELLO", nullopt},
      {"TAKE_CONTROL", nullopt},
      {"TAKE_CONTROL Right 1", nullopt},
      {"INPUT_DEGRADED", nullopt},
      {"PEER_HELLO ", nullopt},
      {"DISPLAY_INFO 0 1080", nullopt},
      {"DISPLAY_SCREENS 0,0,0,1080", nullopt},
      {"CANVAS_POSITION 1", nullopt},
      {"PEER_LAYOUT Left x 0", nullopt},
      {"FORWARD PEER-Y Left 0.0", nullopt},
  };
  // The console is cleared per case, so logCount reads only this message's lines; every drop in
  // this table has to be silent.
  for (const auto& c : cases) {
    machine.console.clear();
    auto handler = dispatch(c.message);
    // Compared by name, so a failure prints readable kinds rather than enum values.
    EXPECT_EQ(handler ? Wire::name(*handler) : "none", c.handler ? Wire::name(*c.handler) : "none")
        << c.message;
    if (!c.handler) {
      EXPECT_EQ(logCount(), 0u) << c.message;
    }
  }
}

TEST_F(MessageDispatch, TakeControlAddressedToAnotherMachineIsDroppedSilently) {
  // A TAKE_CONTROL for another machine is dropped without a line; an extra trailing field after
  // our own id, or no id at all, is still accepted.
  EXPECT_EQ(dispatch("TAKE_CONTROL Right 1 2 0.5 0.5 SOMEONE-ELSE"), nullopt);
  EXPECT_EQ(logCount(), 0u);
  EXPECT_EQ(dispatch("TAKE_CONTROL Right 1 2 0.5 0.5 " + engine.deviceId() + " extra"),
            K::takeControl);
  EXPECT_EQ(dispatch("TAKE_CONTROL Right 1 2 0.5 0.5"), K::takeControl);
}

TEST_F(MessageDispatch, LogsTheDropsItOwns) {
  // With a hostname on record, the TOPOLOGY_SYNC lines name "studio" rather than the key.
  testPeer(engine).connections().peerHostnames["peer"] = "studio";
  struct Case {
    std::string message;
    std::string line;
  } cases[] = {
      {"AUTH_CHALLENGE v1 " + kSalt + " " + kHash,
       "AUTH: refused malformed/non-v2 challenge from peer \u2014 the peer must be rebuilt "
       "(#142)."},
      {"AUTH_RESPONSE v2 " + kSalt,
       "AUTH: refused malformed/non-v2 response from peer \u2014 the peer must be rebuilt "
       "(#142)."},
      {"LAYOUT_SNAPSHOT x PEER-X {}", "LAYOUT_SNAPSHOT malformed \u2014 ignoring."},
      {"LAYOUT_SNAPSHOT 2 PEER-X", "LAYOUT_SNAPSHOT malformed \u2014 ignoring."},
      {"TOPOLOGY_SYNC {\"deviceId\":\"PEER-X\"}",
       "TOPOLOGY_SYNC from studio DROPPED (unparseable): {\"deviceId\":\"PEER-X\"}"},
      {"TOPOLOGY_SYNC " + std::string(100, 'x') + "\xC3\xA9" + std::string(50, 'y'),
       "TOPOLOGY_SYNC from studio DROPPED (unparseable): " + std::string(100, 'x') + "\xC3\xA9" +
           std::string(19, 'y')},
      {"FORWARD PEER-Y Sideways 0.0 0.5", "FORWARD: unknown edge 'Sideways' \u2014 ignoring."},
  };
  // Each of these drops writes exactly one line and nothing else.
  for (const auto& c : cases) {
    machine.console.clear();
    EXPECT_EQ(dispatch(c.message), nullopt) << c.message;
    EXPECT_EQ(machine.console.messages(), std::vector<std::string>{c.line}) << c.message;
  }
}

TEST_F(MessageDispatch, TheGateAdmitsOnlyProbesAndAuthenticationBeforeTheProof) {
  // With passphrase mode on and the connection unauthenticated, only probes, which are dropped
  // silently, and the two AUTH messages get past the gate.
  engine.setPskEnabled(true);
  EXPECT_EQ(dispatch("LIVENESS_PROBE"), nullopt);
  EXPECT_EQ(dispatch("AUTH_CHALLENGE v2 " + kSalt + " " + kHash), K::authChallenge);
  EXPECT_EQ(dispatch("AUTH_RESPONSE v2 " + kHash), K::authResponse);
  EXPECT_EQ(logCount(), 0u);

  struct Case {
    std::string message;
    std::string shown;  // the first 20 characters
  } cases[] = {
      {"PEER_HELLO PEER-X studio linux", "PEER_HELLO PEER-X st"},
      {"CLIPBOARD_TEXT e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9xyz12345",
       "CLIPBOARD_TEXT e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9xyz"},
      {"PING", "PING"},
      {"", ""},
  };
  // Anything else is dropped with one line showing the first 20 characters, as in "PEER_HELLO
  // PEER-X st"; an empty message shows nothing after the colon.
  for (const auto& c : cases) {
    machine.console.clear();
    EXPECT_EQ(dispatch(c.message), nullopt) << c.message;
    EXPECT_EQ(
        machine.console.messages(),
        std::vector<std::string>{"Ignoring message from unauthenticated peer peer: " + c.shown})
        << c.message;
  }

  connect("peer");
  // Once authenticated, the connection's messages pass the gate.
  testPeer(engine).record("peer").authenticated = true;
  EXPECT_EQ(dispatch("PING"), K::ping);
  // With the mode off, the gate is open even for an unauthenticated connection.
  engine.setPskEnabled(false);
  testPeer(engine).record("peer").authenticated = false;
  EXPECT_EQ(dispatch("PING"), K::ping);
}

// The first PING arrives before the proof and is dropped. The hook marks the connection
// authenticated as the response is handled, so the PING after it in the same chunk is admitted.
TEST_F(MessageDispatch, AProofInTheMiddleOfAChunkAdmitsTheMessagesAfterIt) {
  engine.setPskEnabled(true);
  connect("peer");
  whileDispatching = [this](const Delivered& d) {
    if (d.handler == K::authResponse) testPeer(engine).record(d.key).authenticated = true;
  };
  // Explicit lengths keep the embedded NULs: 4 bytes of PING, 1 NUL and 17 of "AUTH_RESPONSE v2 "
  // make 22.
  receive("peer", std::string("PING\0AUTH_RESPONSE v2 ", 22) + kHash + std::string("\0PING\0", 6));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].handler, nullopt);
  EXPECT_EQ(delivered[2].handler, K::ping);
}

TEST_F(MessageDispatch, ARelayedLogLineReachesTheLog) {
  testPeer(engine).connections().peerHostnames["peer"] = "studio";
  // The first two words are taken as the timestamp, and the peer's hostname tag is put after them.
  dispatch("REMOTE_LOG 2025-12-31 23:59:59.123 Peer X is READY.");
  EXPECT_EQ(machine.console.lines().back(),
            "2025-12-31 23:59:59.123 [REMOTE:studio] Peer X is READY.");
}

// Connections that proved the passphrase and whose certificate the user trusted: broadcasts
// reach only such.
class Sending : public test::WireFixture {
 protected:
  // A broadcast needs both a proof and a captured fingerprint equal to the pinned one, so both are
  // set.
  std::shared_ptr<Connection> connectTrusted(const std::string& key) {
    auto connection = connect(key);
    auto& record = testPeer(engine).record(key);
    record.authenticated = true;
    record.capturedFingerprint = std::string(64, 'c');
    testPeer(engine).trust().peerFingerprints[key] = std::string(64, 'c');
    return connection;
  }
};

TEST_F(Sending, FramesEveryMessageWithOneTerminator) {
  connectTrusted("A");
  connectTrusted("B");
  connect("not trusted");
  // A direct send reaches any connection in the table, trusted or not; to an unknown key it sends
  // nothing.
  engine.sendDirect("B", "PING");
  engine.sendDirect("nobody", "PING");
  engine.broadcast("PANIC_RESET");
  using Sent = std::vector<std::pair<std::string, std::string>>;
  // Each frame carries exactly one terminating NUL; the broadcast skips the untrusted connection.
  EXPECT_EQ(sent, (Sent{{"B", std::string("PING\0", 5)},
                        {"A", std::string("PANIC_RESET\0", 12)},
                        {"B", std::string("PANIC_RESET\0", 12)}}));
}

TEST_F(Sending, RefusesATextThatHoldsATerminator) {
  connect("A");
  const std::string forged("CLIPBOARD_TEXT x\0PANIC_RESET", 28);
  // Neither send nor broadcast goes out if the text holds a NUL. The log names the message kind,
  // its first word, and that word is empty when the text starts with NUL, hence "send  to A".
  engine.sendDirect("A", forged);
  engine.broadcast(forged);
  engine.sendDirect("A", std::string("\0PANIC_RESET", 12));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(machine.console.messages(),
            (std::vector<std::string>{
                "Refusing to send CLIPBOARD_TEXT to A: the text contains U+0000 and would arrive "
                "as two messages.",
                "Refusing to broadcast CLIPBOARD_TEXT: the text contains U+0000 and would arrive "
                "as two messages.",
                "Refusing to send  to A: the text contains U+0000 and would arrive as two "
                "messages."}));
}

TEST_F(Sending, BroadcastingToAnEmptyTableSendsAndLogsNothing) {
  // With no connections, not even the NUL-holding text produces a refusal line.
  engine.broadcast(std::string("X\0Y", 3));
  engine.broadcast("PING");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(logCount(), 0u);
}

TEST_F(Sending, DebugModeRelaysLogLines) {
  connectTrusted("A");
  connect("not trusted");
  engine.setDebugMode(true);
  // In debug mode a log line is relayed as REMOTE_LOG with the simulated clock's timestamp, and
  // only to the trusted connection.
  engine.debugLog("hello");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].second.starts_with("REMOTE_LOG 2026-01-01 00:00:00.000 hello"));
  EXPECT_EQ(sent[0].second.back(), '\0');
}

}  // namespace
}  // namespace lumivane
