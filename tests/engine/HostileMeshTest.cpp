#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/MeshSupport.hpp"
#include "engine/SettingsCodec.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/SimDiscovery.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using test::peerOf;

// The machine under attack, a machine it trusts both ways, and a trusted machine that is
// offline: its name, pin and place in the layout are saved.
const std::string kVictim = "M-victim";
const std::string kFriend = "B-friend";
const std::string kStudio = "K-studio";
const std::string kStudioPin = std::string(64, 'f');
// A host on the same network with a certificate of its own that nobody trusted.
const std::string kHostile = "A-hostile";

// What the victim keeps about its peers that a stranger must not change.
struct Kept {
  std::map<std::string, std::string> savedNames;
  std::map<std::string, std::string> savedPins;
  TopologyMap topology;
  std::map<SelectedEdge, std::string> edges;
  std::int64_t version;
  std::string origin;
  friend bool operator==(const Kept&, const Kept&) = default;
};

// One mesh per scene, so that every case of a table starts afresh.
struct Scene {
  sim::Mesh mesh;
  sim::SimEventLoop& loop = mesh.loop;
  sim::SimMachine* victim = nullptr;
  sim::SimMachine* buddy = nullptr;
  sim::ScriptedPeer* hostile = nullptr;

  explicit Scene(bool passphrase) {
    victim = &mesh.add(
        {.id = kVictim,
         .host = "victim",
         .address = "192.168.1.10",
         .prepare = [](sim::SimMachine& m) {
           m.settings.set(K::peerHostnames, SettingsCodec::encodeTextMap({{kStudio, "studio"}}));
           m.settings.set(K::peerTopology, SettingsCodec::encodeTopology(
                                               {{kStudio, {1920, 0, 1920, 1080, "studio"}}}));
           m.settings.set(K::layoutVersion, std::int64_t{3});
           m.settings.set(K::layoutOrigin, kVictim);
           m.settings.set(K::edgePeerMap,
                          SettingsCodec::encodeEdgePeerMap({{SelectedEdge::right, kStudio}}));
         }});
    buddy = &mesh.add({.id = kFriend, .host = "friend", .address = "192.168.1.20"});
    hostile = &mesh.addScriptedPeer(kHostile, "evil", "192.168.1.66");
    mesh.trust(kVictim, kFriend);
    pinOnVictim(kStudio, kStudioPin);
    mesh.build();
    for (auto* m : {victim, buddy}) {
      testPeer(*m->engine).passphrase().published.pskEnabled.set(passphrase);
      testPeer(*m->engine)
          .passphrase()
          .published.pskPassphrase.set(passphrase ? "correct horse" : "");
    }
    mesh.startAll();
    EXPECT_TRUE(mesh.settle());
    EXPECT_TRUE(victim->engine->isPeerConfirmed(kFriend));
  }

  void pinOnVictim(const std::string& id, const std::string& fingerprint) {
    auto pins = SettingsCodec::decodeTextMap(victim->settings.value(K::peerFingerprints));
    pins[id] = fingerprint;
    victim->settings.set(K::peerFingerprints, SettingsCodec::encodeTextMap(pins));
  }

  Kept kept() const {
    const auto& e = *victim->engine;
    return {SettingsCodec::decodeTextMap(victim->settings.value(K::peerHostnames)),
            SettingsCodec::decodeTextMap(victim->settings.value(K::peerFingerprints)),
            e.view().layout.peerTopology.get(),
            e.view().layout.edgePeerMap.get(),
            e.view().layout.layoutVersion.get(),
            e.view().layout.layoutOrigin.get()};
  }

  // The victim shares: a layout save and, in debug mode, its log lines.
  void victimBroadcasts() {
    victim->engine->setDebugMode(true);
    victim->engine->broadcastTopology();
    victim->engine->debugLog("a line every peer in debug mode hears");
    victim->engine->setDebugMode(false);
    loop.advance(1);
  }

  // The first word of every message the hostile host heard, and how often.
  std::map<std::string, int> heardByHostile() const {
    std::map<std::string, int> heard;
    for (const auto& m : hostile->received())
      ++heard[m.substr(0, m.find(' '))];
    return heard;
  }
  std::size_t friendHeard(const std::string& prefix, std::size_t from) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < mesh.sent.size(); ++i)
      if (mesh.sent[i].from == kVictim && mesh.sent[i].to == kFriend &&
          mesh.sent[i].text.starts_with(prefix))
        ++n;
    return n;
  }
};

std::string greetings(const std::string& id, const std::string& host, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "PEER_HELLO " + id + " " + host + std::string(1, '\0');
  return out;
}

// Every case: a stranger acts, the victim then shares a layout save and a debug-mode log line.
// What the victim saved about its peers stays as it was, the victim's settings are written at
// most so often, the stranger hears only what the greeting or the passphrase exchange sends it
// directly, and the trusted friend still hears everything.
TEST(HostileMesh, AStrangerChangesNothingSavedAndHearsNothingShared) {
  const std::map<std::string, int> greetingSet = {{"PEER_HELLO", 1},
                                                  {"DISPLAY_INFO", 1},
                                                  {"DISPLAY_SCREENS", 1},
                                                  {"TOPOLOGY_SYNC", 1},
                                                  {"LAYOUT_SNAPSHOT", 1}};
  struct Case {
    const char* name;
    bool passphrase;
    // What the stranger does once connected.
    std::function<void(Scene&)> act;
    std::size_t maxSettingsWrites;
    std::map<std::string, int> hostileHears;
  } cases[] = {
      {"4,000 greetings in one read", false,
       [](Scene& t) {
         t.mesh.connectScripted(kHostile, kVictim, "PEER_HELLO A e");
         t.hostile->sendBytes(greetings("A", "e", 4000));
         t.loop.advance(1);
       },
       0, greetingSet},
      {"greets under the offline trusted peer's id", false,
       [](Scene& t) {
         t.mesh.connectScripted(kHostile, kVictim, "PEER_HELLO " + kStudio + " evil linux");
       },
       0, greetingSet},
      {"greets under a new id with the trusted peer's host name, then claims its place", false,
       [](Scene& t) {
         t.mesh.connectScripted(kHostile, kVictim, "PEER_HELLO " + kHostile + " studio linux");
         t.hostile->send("TOPOLOGY_SYNC {\"deviceId\":\"" + kHostile +
                         "\",\"x\":1920,\"y\":0,\"w\":1920,\"h\":1080,\"hostname\":\"studio\"}");
         t.hostile->send("LAYOUT_SNAPSHOT 99 " + kHostile + " {\"" + kStudio +
                         "\":{\"removed\":true}}");
         t.loop.advance(1);
       },
       0, greetingSet},
      {"never proves the passphrase",
       true,
       [](Scene& t) {
         t.mesh.connectScripted(kHostile, kVictim, "PEER_HELLO " + kHostile + " studio linux");
         t.loop.advance(10);
       },
       0,
       {{"AUTH_CHALLENGE", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t(c.passphrase);
    auto& victim = t.victim;
    const Kept before = t.kept();
    const std::size_t writes = victim->settings.writeCountForTest();
    const std::size_t sentBefore = t.mesh.sent.size();

    c.act(t);
    EXPECT_EQ(t.kept(), before);
    EXPECT_LE(victim->settings.writeCountForTest() - writes, c.maxSettingsWrites);
    t.victimBroadcasts();

    EXPECT_EQ(t.kept().savedNames, before.savedNames);
    EXPECT_EQ(t.kept().savedPins, before.savedPins);
    EXPECT_EQ(t.heardByHostile(), c.hostileHears);
    EXPECT_GE(t.friendHeard("LAYOUT_SNAPSHOT ", sentBefore), 1u);
    EXPECT_GE(t.friendHeard("REMOTE_LOG ", sentBefore), 1u);
    EXPECT_TRUE(victim->engine->isPeerConfirmed(kFriend));
  }
}

// A trusted peer that greets over and over with the name it has writes it once.
TEST(HostileMesh, RepeatedGreetingsOfATrustedPeerWriteItsNameOnce) {
  Scene t(false);
  auto& mesh = t.mesh;
  auto& loop = t.loop;
  auto* victim = t.victim;
  auto* hostile = t.hostile;
  testPeer(*victim->engine).trust().peerFingerprints[kHostile] = hostile->fingerprint();
  const std::size_t writes = victim->settings.writeCountForTest();
  mesh.connectScripted(kHostile, kVictim, "PEER_HELLO " + kHostile + " e");
  hostile->sendBytes(greetings(kHostile, "e", 4000));
  loop.advance(1);
  EXPECT_TRUE(victim->engine->isPeerConfirmed(kHostile));
  EXPECT_EQ(victim->engine->peerHostnames().at(kHostile), "e");
  EXPECT_EQ(victim->settings.writeCountForTest() - writes, 1u);
}

// The host name a stranger greets with is a claim until the user trusts it: the prompt says
// so when a trusted device goes by that name, and trusting it adopts the name and the place of
// the machine's old id, as for a reinstalled machine.
TEST(HostileMesh, AClaimedNameIsAdoptedOnlyOnceTheUserTrustsIt) {
  Scene t(false);
  auto& mesh = t.mesh;
  auto& loop = t.loop;
  auto* victim = t.victim;
  mesh.connectScripted(kHostile, kVictim, "PEER_HELLO " + kHostile + " studio linux");
  auto& e = *victim->engine;
  ASSERT_EQ(test::pendingConfirmationIds(e), std::vector<std::string>{kHostile});
  EXPECT_EQ(e.view().trust.pendingConfirmations.get().front().name,
            "studio (unverified: a trusted device goes by this name)");
  EXPECT_FALSE(e.peerHostnames().contains(kHostile));
  EXPECT_TRUE(e.view().layout.peerTopology.get().contains(kStudio));

  e.resolvePeerConfirmation(kHostile, true);
  loop.advance(1);
  EXPECT_EQ(e.peerHostnames().at(kHostile), "studio");
  EXPECT_EQ(SettingsCodec::decodeTextMap(victim->settings.value(K::peerHostnames)).at(kHostile),
            "studio");
  EXPECT_TRUE(e.view().layout.peerTopology.get().contains(kHostile));
  EXPECT_FALSE(e.view().layout.peerTopology.get().contains(kStudio));
  EXPECT_EQ(e.view().layout.edgePeerMap.get().at(SelectedEdge::right), kHostile);
  // Now trusted, it hears what it missed and what is shared from here on.
  EXPECT_GE(t.heardByHostile()["LAYOUT_SNAPSHOT"], 2);
}

// A host that only advertises: instances named below the victim's id (so the victim dials
// them) that accept TLS and never say a word.
struct SilentHost {
  SilentHost(sim::Mesh& mesh, const std::string& address)
      : network(mesh.net.addHost("silent", {{"eth0", address}})), dns(mesh.registry) {
    dns.addresses = {address};
    auto made = network.listen(TlsCredentials{Bytes{'s'}, Bytes{0x30, 0x00}});
    listener = made.listener;
    listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
      connection->start();
      accepted.push_back(std::move(connection));
    });
    listener->start();
    mesh.loop.advance(0.1);
  }
  void advertise(const std::string& name) {
    ads.push_back(dns.advertise(name, ShareManager::SERVICE_TYPE, *listener->port(), {}));
  }

  Network& network;
  sim::SimDiscovery dns;
  std::shared_ptr<Listener> listener;
  std::vector<std::shared_ptr<Connection>> accepted;
  std::vector<std::shared_ptr<Advertisement>> ads;
};

TEST(HostileMesh, InstancesThatNeverGreetDoNotLockARealPeerOut) {
  sim::Mesh mesh;
  auto& victim = mesh.add({.id = "Z-victim", .host = "victim", .address = "192.168.1.10"});
  auto& real = mesh.addScriptedPeer("R-real", "real", "192.168.1.30");
  mesh.build();
  mesh.start(victim);
  mesh.loop.advance(1);
  SilentHost silent(mesh, "192.168.1.66");
  for (int i = 0; i < 16; ++i)
    silent.advertise("A-silent-" + std::to_string(100 + i));
  mesh.loop.advance(3);
  ASSERT_EQ(test::connectedPeers(*victim.engine).size(), 16u) << "the table is full of them";

  mesh.connectScripted("R-real", "Z-victim");
  EXPECT_TRUE(peerOf(*victim.engine).hasConnection("R-real"));
  EXPECT_GE(test::count(victim, "DoS guard: dropping A-silent-"), 1u);
  EXPECT_EQ(test::count(victim, "DoS guard: refusing incoming connection"), 0u);

  // Dialled connections that never identify are dropped like accepted ones; the peer that
  // greeted stays.
  mesh.loop.advance(16);
  EXPECT_GE(test::count(victim, "DoS guard: dropping A-silent-"), 15u);
  EXPECT_TRUE(test::firstMatch(victim,
                               ".*DoS guard: dropping A-silent-[0-9]+ \u2014 outgoing "
                               "connection not identified within 15s \\(#144\\)\\."));
  EXPECT_TRUE(peerOf(*victim.engine).hasConnection("R-real"));
  EXPECT_FALSE(real.closedByPeer());
}

TEST(HostileMesh, ABurstOfAdvertisementsIsHandledInAFewBatches) {
  sim::Mesh mesh;
  auto& victim = mesh.add({.id = "M-victim", .host = "victim", .address = "192.168.1.10"});
  mesh.build();
  mesh.start(victim);
  mesh.loop.advance(1);
  std::size_t batches = 0;
  auto watching = victim.engine->view().discovery.peers.observe([&] { ++batches; });

  // 500 instances over half a second, named above the victim's id: the victim waits for them
  // to dial.
  SilentHost silent(mesh, "192.168.1.66");
  for (int i = 0; i < 500; ++i) {
    silent.advertise("Z-burst-" + std::to_string(1000 + i));
    mesh.loop.advance(0.001);
  }
  mesh.loop.advance(1);
  EXPECT_LE(batches, 10u);
  EXPECT_EQ(victim.engine->view().discovery.peers.get().size(), 501u) << "its own and the 500";
  EXPECT_EQ(test::count(victim, "Skipping outgoing connection to Z-burst-"), 500u)
      << "once per instance, not once per delivery";

  // Gone again: nothing is kept for them.
  silent.ads.clear();
  mesh.loop.advance(1);
  EXPECT_TRUE(peerOf(*victim.engine).discovery().knownEndpoints.empty());
  EXPECT_TRUE(peerOf(*victim.engine).liveness().reconnectWorkItems.empty());
}

}  // namespace
}  // namespace lumivane
