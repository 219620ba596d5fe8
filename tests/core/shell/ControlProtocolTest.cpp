/*
 * Tests the line-based control protocol between the command-line client and the running copy.
 * parseRequestLine and requestLine must be exact inverses for every accepted request.
 * fromArguments builds the same requests from argv words. statusLines, peerLines and pendingLines
 * render replies. encodeReply and decodeReply carry an OK or ERROR header plus lines. Any control
 * character, bidirectional override or invalid UTF-8 in peer-supplied text becomes U+FFFD, so it
 * cannot split a reply or drive the terminal.
 */
#include "core/shell/ControlProtocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace P = ControlProtocol;
using ::testing::ElementsAre;

// A well-formed device id used wherever a command takes one.
const std::string kId = "0F8E1C2A-7B3D-4E5F-9A6B-1C2D3E4F5A6B";

TEST(ControlProtocol, ReadsCommandWordsAndRequestLines) {
  struct Case {
    std::string line;
    std::optional<P::Request> request;
  };
  // Rejections cover a missing id, a trailing space, a double space, extra words, arguments on a
  // bare command, wrong case, an empty line, an id holding an escape byte, an over-long id, and a
  // line longer than maxRequestBytes.
  const Case cases[] = {
      {"status", P::Request{P::Command::status, ""}},
      {"peers", P::Request{P::Command::peers, ""}},
      {"pending", P::Request{P::Command::pending, ""}},
      {"reset-pins", P::Request{P::Command::resetPins, ""}},
      {"trust " + kId, P::Request{P::Command::trust, kId}},
      {"reject " + kId, P::Request{P::Command::reject, kId}},
      {"trust", std::nullopt},
      {"trust ", std::nullopt},
      {"trust  " + kId, std::nullopt},
      {"trust " + kId + " extra", std::nullopt},
      {"status now", std::nullopt},
      {"Status", std::nullopt},
      {"", std::nullopt},
      {"trust id\x1b[2J", std::nullopt},
      {"trust " + std::string(200, 'A'), std::nullopt},
      {std::string(P::maxRequestBytes + 1, 's'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P::parseRequestLine(c.line), c.request) << c.line;
    if (c.request) {
      // Every accepted line must re-encode to exactly the same text.
      EXPECT_EQ(P::requestLine(*c.request), c.line);
    }
  }
  EXPECT_EQ(P::fromArguments({"trust", kId}), (P::Request{P::Command::trust, kId}));
  // A single argv word containing a space cannot become an id.
  EXPECT_EQ(P::fromArguments({"trust", "two words"}), std::nullopt);
  EXPECT_EQ(P::fromArguments({}), std::nullopt);
}

TEST(ControlProtocol, ReadsTheCommandsThatChangeSettings) {
  using Args = std::vector<std::string>;
  struct Case {
    Args words;
    std::optional<P::Request> request;
    std::string line;  // as sent, when it is a request
  };
  // Settings commands put their values in the request's third field. "set interfaces" takes names
  // or the single word "all", never both. Switches take only "on" or "off".
  const Case cases[] = {
      {{"start"}, P::Request{P::Command::start, "", {}}, "start"},
      {{"stop"}, P::Request{P::Command::stop, "", {}}, "stop"},
      {{"recall"}, P::Request{P::Command::recall, "", {}}, "recall"},
      {{"passphrase", "off"}, P::Request{P::Command::passphraseOff, "", {}}, "passphrase off"},
      {{"set", "clipboard", "on"},
       P::Request{P::Command::setClipboard, "", {"on"}},
       "set clipboard on"},
      {{"set", "debug", "off"}, P::Request{P::Command::setDebug, "", {"off"}}, "set debug off"},
      {{"set", "login", "on"}, P::Request{P::Command::setLogin, "", {"on"}}, "set login on"},
      {{"set", "hotkey", "ctrl+opt+k"},
       P::Request{P::Command::setHotkey, "", {"ctrl+opt+k"}},
       "set hotkey ctrl+opt+k"},
      {{"set", "interfaces", "eth0", "wlan0"},
       P::Request{P::Command::setInterfaces, "", {"eth0", "wlan0"}},
       "set interfaces eth0 wlan0"},
      {{"set", "interfaces", "all"},
       P::Request{P::Command::setInterfaces, "", {"all"}},
       "set interfaces all"},
      {{"set", "clipboard", "yes"}, std::nullopt, ""},
      {{"set", "clipboard"}, std::nullopt, ""},
      {{"set", "hotkey"}, std::nullopt, ""},
      {{"set", "interfaces"}, std::nullopt, ""},
      {{"set", "interfaces", "all", "eth0"}, std::nullopt, ""},
      {{"set", "interfaces", "eth\x1b"}, std::nullopt, ""},
      {{"set", "volume", "on"}, std::nullopt, ""},
      {{"set"}, std::nullopt, ""},
      {{"stop", "now"}, std::nullopt, ""},
      {{"passphrase"}, std::nullopt, ""},
      // Never from the command line, where other users could read it.
      {{"passphrase", "set", "hunter2"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(P::fromArguments(c.words), c.request);
    // Rejected words have no line to compare against.
    if (!c.request) continue;
    EXPECT_EQ(P::requestLine(*c.request), c.line);
    EXPECT_EQ(P::parseRequestLine(c.line), c.request);
    // Every request in this table must be classed as a change; resetPins below is not.
    EXPECT_TRUE(P::isChange(c.request->command));
  }
  EXPECT_FALSE(P::isChange(P::Command::resetPins));

  // "passphrase set" carries the passphrase only on the line, in hexadecimal.
  EXPECT_EQ(P::fromArguments({"passphrase", "set"}),
            (P::Request{P::Command::passphraseSet, "", {}}));
  const P::Request secret{P::Command::passphraseSet, "", {"a b\n\xff"}};
  // Each byte becomes two lowercase hex digits: 'a' 61, space 20, 'b' 62, newline 0a, 0xff ff.
  EXPECT_EQ(P::requestLine(secret), "passphrase set 6120620aff");
  EXPECT_EQ(P::parseRequestLine("passphrase set 6120620aff"), secret);
  // Rejected: no hex, an odd digit count, a non-hex digit, a space inside, and uppercase digits.
  for (const char* bad : {"passphrase set", "passphrase set 612", "passphrase set 6x",
                          "passphrase set 61 62", "passphrase set 6A"})
    EXPECT_EQ(P::parseRequestLine(bad), std::nullopt) << bad;
}

TEST(ControlProtocol, StatusDetailsFollowTheFixedLines) {
  P::Status status;
  status.details = {"Clipboard sharing: on", "Warning: evil\x1b[2J"};
  const auto lines = P::statusLines(status);
  // Eight fixed lines, then the two detail lines.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7], "Awaiting trust: 0");
  EXPECT_EQ(lines[8], "Clipboard sharing: on");
  // The escape byte becomes U+FFFD; the printable rest is kept.
  EXPECT_EQ(lines[9], "Warning: evil\uFFFD[2J");
}

TEST(ControlProtocol, RepliesTravelAsLinesThatPeerTextCannotBreak) {
  const P::Reply reply{true, {"first", "second line", ""}};
  // The header line, then each line followed by a newline. The empty last line therefore yields
  // the final "\n\n".
  EXPECT_EQ(P::encodeReply(reply), "OK\nfirst\nsecond line\n\n");
  EXPECT_EQ(P::decodeReply(P::encodeReply(reply)), reply);
  EXPECT_EQ(P::decodeReply("ERROR\nNo such id.\n"), (P::Reply{false, {"No such id."}}));
  EXPECT_EQ(P::decodeReply("OK\n"), (P::Reply{true, {}}));
  // The header must end with a newline, so a truncated reply is rejected.
  EXPECT_EQ(P::decodeReply("OK"), std::nullopt);  // cut short
  EXPECT_EQ(P::decodeReply(""), std::nullopt);
  EXPECT_EQ(P::decodeReply("MAYBE\n"), std::nullopt);

  // A host name is whatever a peer announced.
  const P::Reply hostile{true, {"evil\nOK\x1b]0;title\x07 \u202Egnp.exe \xff"}};
  auto decoded = P::decodeReply(P::encodeReply(hostile));
  ASSERT_TRUE(decoded);
  // The newline, escape, BEL, right-to-left override and invalid byte 0xff each become one U+FFFD.
  // This keeps the host name on a single reply line that cannot fake a header or reorder text.
  EXPECT_THAT(decoded->lines, ElementsAre("evil\uFFFDOK\uFFFD]0;title\uFFFD \uFFFDgnp.exe \uFFFD"));
  // Non-ASCII letters that are printable pass through unchanged.
  EXPECT_EQ(P::printable("caf\u00e9 \u65e5\u672c"), "caf\u00e9 \u65e5\u672c");
}

TEST(ControlProtocol, DescribesTheCopyItsPeersAndItsTrustRequests) {
  P::Status status;
  status.sharing = true;
  status.connectionStatus = "Connected";
  status.deviceId = kId;
  status.hostName = "studio";
  status.fingerprint = "0a1b2c3d";
  status.passphraseEnabled = true;
  status.unprotected = true;
  status.connectionCount = 2;
  status.pendingCount = 1;
  // The fingerprint is shown in byte pairs separated by spaces. A passphrase that is enabled but
  // unset is reported as unprotected.
  EXPECT_THAT(P::statusLines(status),
              ElementsAre("Sharing: on", "Status: Connected", "Device: " + kId, "Host: studio",
                          "Fingerprint: 0a 1b 2c 3d", "Passphrase: on, but no passphrase is set",
                          "Connections: 2", "Awaiting trust: 1"));
  status.fingerprint.reset();
  status.passphraseEnabled = false;
  auto lines = P::statusLines(status);
  EXPECT_EQ(lines[4], "Fingerprint: none");
  EXPECT_EQ(lines[5], "Passphrase: off");

  EXPECT_THAT(
      P::peerLines({{"A", "attic", P::PeerTrust::trusted},
                    {"B", "", P::PeerTrust::awaitingTrust},
                    {"C", "cellar", P::PeerTrust::notTrusted}}),
      ElementsAre("A  attic  trusted", "B  (no name)  awaiting trust", "C  cellar  not trusted"));
  // An empty list yields a single explanatory line rather than no lines.
  EXPECT_THAT(P::peerLines({}), ElementsAre("No peers connected."));

  EXPECT_THAT(P::pendingLines({{kId, "studio", "0a1b2c3d4e"}}),
              ElementsAre(kId + "  studio  0a 1b 2c 3d 4e"));
  EXPECT_THAT(P::pendingLines({}), ElementsAre("No devices awaiting trust."));
}

TEST(ControlProtocol, DecisionsSucceedOnlyWhenCarriedOut) {
  struct Case {
    P::Command command;
    P::Decision decision;
    bool ok;
    std::string line;
  };
  // Only Decision::done gives an OK reply; the other outcomes give an error with an explanation.
  const Case cases[] = {
      {P::Command::trust, P::Decision::done, true, "Trusted X; its fingerprint is pinned."},
      {P::Command::reject, P::Decision::done, true, "Rejected X; its connection is dropped."},
      {P::Command::trust, P::Decision::unknownId, false, "No device with id X is awaiting trust."},
      {P::Command::reject, P::Decision::unknownId, false, "No device with id X is awaiting trust."},
      {P::Command::trust, P::Decision::notPinned, false,
       "Not trusted: the certificate of X changed or went away since it asked; it will ask "
       "again when it reconnects."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(P::decisionReply(c.command, "X", c.decision), (P::Reply{c.ok, {c.line}}));
  // The count is embedded in the single reply line.
  EXPECT_EQ(P::resetReply(3),
            (P::Reply{true,
                      {"Forgot 3 trusted peer fingerprint(s); every peer will be asked for "
                       "again."}}));
}

}  // namespace
}  // namespace lumivane
