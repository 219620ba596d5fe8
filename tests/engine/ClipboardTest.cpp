/*
 * Tests clipboard sharing across simulated copies of the program. ClipboardMesh builds machines A,
 * B and C, and optionally a scripted device S that dials A. It sets up trust, pre-fills
 * clipboards, optionally enables a shared passphrase, then starts everything and waits for the
 * mesh to settle. sent() decodes every CLIPBOARD_TEXT frame the mesh recorded, in order. The table
 * test builds a fresh mesh for each Case, runs its actions on the virtual clock, and compares the
 * frames sent, each listed machine's final clipboard, and log lines that must appear exactly once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"

namespace lumivane {
namespace {

const std::string kA = "A-copy";
const std::string kB = "B-copy";
const std::string kC = "C-copy";
// S is added only when Setup::device is set; sentToDevice and scriptedPeer(kS) rely on it.
const std::string kS = "S-device";  // a device on the network that is not a copy of ours
constexpr const char* kPassphrase = "correct horse";

// `n` characters of two code points and three bytes each: a limit counted in bytes or in code
// points instead of characters is off by far.
std::string characters(std::size_t n) {
  std::string out;
  // Each character is 3 bytes: characters(2) is 6 bytes and 4 code points, and characters(262144)
  // is 786432 bytes.
  out.reserve(3 * n);
  for (std::size_t i = 0; i < n; ++i)
    out += "e\u0301";
  return out;
}

// A copy of clipboard text that crossed the wire: from which machine, to which connection key.
struct Sent {
  std::string from;
  std::string to;
  std::string text;
  friend bool operator==(const Sent&, const Sent&) = default;
};
// Used in gtest failure messages; long texts are cut to their first 40 bytes and followed by the
// total size, so the limit cases stay readable.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << s.from << " -> " << s.to << ": \"" << s.text.substr(0, 40)
             << (s.text.size() > 40 ? "...\" (" + std::to_string(s.text.size()) + " bytes)" : "\"");
}

// Three copies of the program on one simulated network, each with its own system clipboard,
// started and connected; optionally a device that connects to A on its own.
class ClipboardMesh {
 public:
  struct Setup {
    // Pairs that trust each other; every pair when empty.
    std::vector<std::pair<std::string, std::string>> trusted = {};
    // The same passphrase on every copy.
    bool passphrase = false;
    // A device S dials A; `pinned`: A's user trusted its certificate.
    bool device = false;
    bool devicePinned = false;
    // Clipboard texts already there when sharing starts.
    std::map<std::string, std::string> before = {};
  };

  // The order matters: trust is set before build, clipboards are filled after build but before
  // start so their text counts as already there, and S connects only after the three copies have
  // settled. EXPECT_TRUE on settle reports a failure without aborting the case.
  explicit ClipboardMesh(const Setup& setup) {
    for (const auto& [id, host, address] :
         {std::tuple{kA, "alpha", "10.0.0.1"}, std::tuple{kB, "bravo", "10.0.0.2"},
          std::tuple{kC, "charlie", "10.0.0.3"}})
      mesh.add({.id = id, .host = host, .address = address});
    if (setup.device) mesh.addScriptedPeer(kS, "sierra", "10.0.0.9");
    // Explicit pairs replace trust-all: listing only A–B leaves C trusted by nobody.
    if (setup.trusted.empty()) mesh.trustAll();
    for (const auto& [a, b] : setup.trusted)
      mesh.trust(a, b);
    // Only A trusts S; B and C never connect to it.
    if (setup.devicePinned) mesh.trustOneWay(kA, kS);
    mesh.build();
    for (const auto& [id, text] : setup.before)
      machine(id).clipboard.copy(text);
    // The passphrase goes on A, B and C only; S never holds it.
    if (setup.passphrase)
      for (const auto& id : {kA, kB, kC}) {
        testPeer(mesh.engine(id)).passphrase().published.pskPassphrase.set(kPassphrase);
        testPeer(mesh.engine(id)).passphrase().published.pskEnabled.set(true);
      }
    mesh.startAll();
    EXPECT_TRUE(mesh.settle());
    if (setup.device) mesh.connectScripted(kS, kA);
  }

  sim::SimMachine& machine(const std::string& id) { return mesh.machine(id); }
  ShareManager& engine(const std::string& id) { return mesh.engine(id); }
  void copy(const std::string& id, const std::string& text) { machine(id).clipboard.copy(text); }
  // A few polls, and time for what they send to arrive and be written.
  void run(double seconds = 2) { mesh.loop.advance(seconds); }

  // Every clipboard text sent so far, the device's included.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    // Frames that do not parse as clipboard text are skipped, so handshake and other traffic never
    // appear here.
    for (const auto& frame : mesh.sent)
      if (auto clipboard = Wire::ClipboardText::parse(frame.text))
        out.push_back({frame.from, frame.to, clipboard->text});
    return out;
  }
  // Only meaningful when the setup added the device; it lists the texts S received.
  std::vector<std::string> sentToDevice() {
    std::vector<std::string> out;
    for (const auto& message : mesh.scriptedPeer(kS).received())
      if (auto clipboard = Wire::ClipboardText::parse(message)) out.push_back(clipboard->text);
    return out;
  }

  sim::Mesh mesh;
};

// `text` copied on `from` goes to each of `to`, in the order of the connection table.
std::vector<Sent> fromTo(const std::string& from, std::vector<std::string> to,
                         const std::string& text) {
  std::vector<Sent> out;
  for (const auto& key : to)
    out.push_back({from, key, text});
  return out;
}
// Concatenates expected sequences in order, for cases where two broadcasts follow each other.
std::vector<Sent> operator+(std::vector<Sent> a, const std::vector<Sent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  ClipboardMesh::Setup setup;
  // What the users and peers do, on the running mesh.
  std::function<void(ClipboardMesh&)> act;
  std::vector<Sent> sent;
  // Each machine's clipboard text at the end.
  std::map<std::string, std::optional<std::string>> clipboards;
  // Lines each machine's log holds, each exactly once.
  std::vector<std::pair<std::string, std::string>> logged = {};
};

TEST(ClipboardSharing, EdgeCasesAcrossThreeMachines) {
  // The two texts differ by one character, three bytes, on either side of 262144.
  const std::string atLimit = characters(262144), overLimit = characters(262145);
  const std::vector<Case> cases = {
      {"a text there before sharing started stays home; the first copy after start goes",
       {.before = {{kA, "old"}}},
       [](ClipboardMesh& m) {
         // The first run lets the poll see "old" as the starting state; only the later change is
         // sent. "new" is 3 characters, hence the log line on B.
         m.run();
         m.copy(kA, "new");
         m.run();
       },
       fromTo(kA, {kB, kC}, "new"),
       {{kA, "new"}, {kB, "new"}, {kC, "new"}},
       {{kA, "Clipboard change detected. Broadcasting..."}, {kB, "Clipboard updated (3 chars)"}}},

      {"the same text copied twice goes twice",
       {},
       [](ClipboardMesh& m) {
         m.copy(kA, "twice");
         m.run();
         m.copy(kA, "twice");
         m.run();
       },
       fromTo(kA, {kB, kC}, "twice") + fromTo(kA, {kB, kC}, "twice"),
       {{kA, "twice"}, {kB, "twice"}, {kC, "twice"}}},

      {"a received text is sent back to nobody, and it is counted in characters",
       {},
       [](ClipboardMesh& m) {
         // Counted in characters, this text is 17: the waving hand with its skin-tone modifier
         // counts as one, as do é, the newline and the tab. Ten seconds gives any echo from A or C
         // time to show in sent().
         m.copy(kB, "h\u00e9llo \U0001F44B\U0001F3FD\nnext\tline");
         m.run(10);
       },
       fromTo(kB, {kA, kC}, "h\u00e9llo \U0001F44B\U0001F3FD\nnext\tline"),
       {{kA, "h\u00e9llo \U0001F44B\U0001F3FD\nnext\tline"},
        {kB, "h\u00e9llo \U0001F44B\U0001F3FD\nnext\tline"},
        {kC, "h\u00e9llo \U0001F44B\U0001F3FD\nnext\tline"}},
       {{kA, "Clipboard updated (17 chars)"}, {kC, "Clipboard updated (17 chars)"}}},

      {"the last received text copied again stays home, another text goes",
       {},
       [](ClipboardMesh& m) {
         m.copy(kA, "T");
         m.run();
         // The long pause separates A's broadcast from B copying the same text; B still sends
         // nothing, because "T" equals what it last received.
         m.run(60);
         m.copy(kB, "T");
         m.run();
         m.copy(kB, "U");
         m.run();
       },
       fromTo(kA, {kB, kC}, "T") + fromTo(kB, {kA, kC}, "U"),
       {{kA, "U"}, {kB, "U"}, {kC, "U"}}},

      {"a copy without text sends nothing, the next text copy goes",
       {},
       [](ClipboardMesh& m) {
         m.machine(kA).clipboard.copyNonText();
         m.run();
         m.copy(kA, "after the image");
         m.run();
       },
       fromTo(kA, {kB, kC}, "after the image"),
       {{kA, "after the image"}, {kB, "after the image"}, {kC, "after the image"}}},

      {"sharing off drops received texts; turned on, it sends what was copied meanwhile",
       {},
       [](ClipboardMesh& m) {
         // B drops A's text (its clipboard keeps its own) and keeps what it copied meanwhile;
         // turning sharing on makes B send its current clipboard.
         m.engine(kB).setClipboardSyncEnabled(false);
         m.copy(kA, "while off");
         m.run();
         m.copy(kB, "copied while off");
         m.run();
         EXPECT_EQ(m.sent(), fromTo(kA, {kB, kC}, "while off")) << "B sent nothing while off";
         m.engine(kB).setClipboardSyncEnabled(true);
         m.run();
       },
       fromTo(kA, {kB, kC}, "while off") + fromTo(kB, {kA, kC}, "copied while off"),
       {{kA, "copied while off"}, {kB, "copied while off"}, {kC, "copied while off"}},
       {{kB,
         "Clipboard gate: ignoring CLIPBOARD_TEXT from A-copy \u2014 sync off, authenticated "
         "true (#145)."}}},

      {"nothing goes during a session; the change goes within half a second after it",
       {},
       [](ClipboardMesh& m) {
         // Thirty seconds of polling during the session send nothing; after the end, both frames
         // (to B and C) must appear within 0.5 s.
         testPeer(m.engine(kA)).handoff().published.isSessionActive.set(true);
         m.copy(kA, "during");
         m.run(30);
         EXPECT_TRUE(m.sent().empty());
         testPeer(m.engine(kA)).handoff().published.isSessionActive.set(false);
         m.run(0.5);
         EXPECT_EQ(m.sent().size(), 2u) << "within half a second of the end";
         m.run();
       },
       fromTo(kA, {kB, kC}, "during"),
       {{kA, "during"}, {kB, "during"}, {kC, "during"}}},

      {"262144 characters go, 262145 stay home",
       {},
       [&](ClipboardMesh& m) {
         // A's clipboard keeps the over-limit text, while B and C keep the one at the limit.
         m.copy(kA, atLimit);
         m.run();
         m.copy(kA, overLimit);
         m.run(5);
       },
       fromTo(kA, {kB, kC}, atLimit),
       {{kA, overLimit}, {kB, atLimit}, {kC, atLimit}},
       {{kA, "DoS guard: not broadcasting clipboard \u2014 262145 chars exceeds 262144 (#144)."},
        {kB, "Clipboard updated (262144 chars)"}}},

      {"262144 characters are written, 262145 are refused",
       {.device = true, .devicePinned = true},
       [&](ClipboardMesh& m) {
         // A writes received text but does not forward it, so no frame is expected and B and C are
         // never written to.
         m.mesh.scriptedPeer(kS).send("CLIPBOARD_TEXT " + overLimit);
         m.run();
         m.mesh.scriptedPeer(kS).send("CLIPBOARD_TEXT " + atLimit);
         m.run();
       },
       {},
       {{kA, atLimit}, {kB, std::nullopt}, {kC, std::nullopt}},
       {{kA,
         "DoS guard: ignoring CLIPBOARD_TEXT from S-device \u2014 262145 chars exceeds 262144 "
         "(#144)."},
        {kA, "Clipboard updated (262144 chars)"}}},

      {"a text holding U+0000 stays home and is not tried again",
       {},
       [](ClipboardMesh& m) {
         // The length argument keeps the embedded U+0000, which a plain literal would end at; five
         // seconds of polls log the refusal only once.
         m.copy(kA, std::string("before\0after", 12));
         m.run(5);
         m.copy(kA, "clean");
         m.run();
       },
       fromTo(kA, {kB, kC}, "clean"),
       {{kA, "clean"}, {kB, "clean"}, {kC, "clean"}},
       {{kA,
         "Clipboard: not broadcasting \u2014 the text contains U+0000, which would cut it "
         "in two on the wire."}}},

      {"a machine the others have not confirmed neither receives nor writes",
       {.trusted = {{kA, kB}}},
       [](ClipboardMesh& m) {
         // C is trusted by nobody, so A sends only to B, and C's copy reaches no one.
         m.copy(kA, "for B only");
         m.run();
         m.copy(kC, "from C");
         m.run();
       },
       fromTo(kA, {kB}, "for B only"),
       {{kA, "for B only"}, {kB, "for B only"}, {kC, "from C"}}},

      {"a device that connected without the user's trust neither receives nor writes",
       {.device = true},
       [](ClipboardMesh& m) {
         // S dials A without being pinned: its text is not written and A's "secret" is not sent to
         // it.
         m.mesh.scriptedPeer(kS).send("CLIPBOARD_TEXT from the device");
         m.run();
         m.copy(kA, "secret");
         m.run();
         EXPECT_TRUE(m.sentToDevice().empty());
       },
       fromTo(kA, {kB, kC}, "secret"),
       {{kA, "secret"}, {kB, "secret"}, {kC, "secret"}},
       {{kA,
         "Clipboard gate: ignoring CLIPBOARD_TEXT from S-device \u2014 the user has not "
         "confirmed this peer."}}},

      {"with the passphrase on, a trusted device that has not proved it neither receives nor "
       "writes",
       {.passphrase = true, .device = true, .devicePinned = true},
       [](ClipboardMesh& m) {
         // Pinned but without proof of the passphrase, S is treated like an unconfirmed device.
         m.mesh.scriptedPeer(kS).send("CLIPBOARD_TEXT from the device");
         m.run();
         m.copy(kA, "secret");
         m.run();
         EXPECT_TRUE(m.sentToDevice().empty());
       },
       fromTo(kA, {kB, kC}, "secret"),
       {{kA, "secret"}, {kB, "secret"}, {kC, "secret"}}},
  };

  for (const auto& c : cases) {
    // Labels every failure with the case name; each case gets a fresh mesh.
    SCOPED_TRACE(c.name);
    ClipboardMesh m(c.setup);
    // Texts from Setup::before must not be sent at start.
    const std::size_t sentAtStart = m.sent().size();
    EXPECT_EQ(sentAtStart, 0u) << "nothing is sent at start";
    c.act(m);
    EXPECT_EQ(m.sent(), c.sent);
    // Only the machines a case lists are checked; nullopt means never written.
    for (const auto& [id, text] : c.clipboards)
      EXPECT_EQ(m.machine(id).clipboard.text(), text) << id;
    for (const auto& [id, line] : c.logged)
      EXPECT_EQ(test::count(m.machine(id), line), 1u) << id << ": " << line;
  }
}

// Where there is no system clipboard everything else runs, and the log says so once.
TEST(ClipboardSharing, WithoutAClipboardTheRestRunsAndTheLogSaysSoOnce) {
  sim::Mesh mesh;
  mesh.add({.id = kA, .host = "alpha", .address = "10.0.0.1"});
  mesh.add({.id = kB, .host = "bravo", .address = "10.0.0.2"});
  mesh.trustAll();
  mesh.machine(kA).clipboard.setAvailable(false);
  mesh.startAll();
  ASSERT_TRUE(mesh.settle());
  // A restarts, so its clipboard check runs twice, yet the line below must appear only once.
  mesh.engine(kA).stop();
  mesh.start(kA);
  ASSERT_TRUE(mesh.settle());
  EXPECT_EQ(test::connectedPeers(mesh.engine(kA)), std::vector<std::string>{kB});

  mesh.machine(kA).clipboard.copy("nowhere");
  mesh.machine(kB).clipboard.copy("to A");
  mesh.loop.advance(2);
  const std::string line =
      "Clipboard: no system clipboard (no X display); copied text is not shared.";
  EXPECT_EQ(test::count(mesh.machine(kA), line), 1u);
  EXPECT_EQ(test::count(mesh.machine(kB), line), 0u);
  // A still connects to B but writes nothing it receives, while B broadcasts as usual.
  EXPECT_EQ(mesh.machine(kA).clipboard.writes(), std::vector<std::string>{});
  EXPECT_EQ(test::count(mesh.machine(kA), "Clipboard updated"), 0u);
  EXPECT_EQ(test::count(mesh.machine(kB), "Clipboard change detected. Broadcasting..."), 1u);
}

// A stopped copy polls no more; started again, it starts from the clipboard as it is then.
TEST(ClipboardSharing, StopEndsThePollAndStartBeginsFromTheClipboardAsItIs) {
  ClipboardMesh m({});
  m.engine(kA).stop();
  m.copy(kA, "while stopped");
  m.run(5);
  EXPECT_TRUE(m.sent().empty());
  m.mesh.start(kA);
  // Waits up to 120 virtual seconds for A to reconnect to both peers.
  for (int i = 0; i < 120 && test::connectedPeers(m.engine(kA)).size() < 2; ++i)
    m.run(1);
  ASSERT_EQ(test::connectedPeers(m.engine(kA)), (std::vector<std::string>{kB, kC}));
  // Text copied while stopped is taken as the starting state, not as a change.
  EXPECT_TRUE(m.sent().empty()) << "what was copied while stopped is there at start";
  m.copy(kA, "after restart");
  m.run();
  EXPECT_EQ(m.sent(), fromTo(kA, {kB, kC}, "after restart"));
}

}  // namespace
}  // namespace lumivane
