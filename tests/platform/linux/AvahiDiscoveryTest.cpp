#include "platform/linux/AvahiDiscovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "NetLab.hpp"
#include "core/discovery/ServiceInstanceName.hpp"
#include "platform/linux/LinuxSystem.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "support/QtApp.hpp"

namespace lumivane {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::NetLab;
using testing::qtApp;
using testing::spinUntil;

constexpr const char* kType = "_lumivane-v1._tcp";
constexpr double kWait = 20;  // generous: probing alone takes about a second

// What one discovery object has reported.
struct Observed {
  std::vector<Discovery::Result> results;
  int deliveries = 0;
  std::vector<std::string> names;  // names in use, in the order they were established
  std::vector<std::string> log;

  const Discovery::Result* find(const std::string& name) const {
    for (const auto& r : results)
      if (r.service.name == name) return &r;
    return nullptr;
  }
};

// Runs on the first lab node: the test process enters its network namespace (so interface
// indices Avahi reports name that node's interfaces) and talks to its daemon. The other side
// is Avahi's own command-line publisher inside node 2.
class AvahiDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab = std::make_unique<NetLab>(2);
    if (lab->unavailable()) GTEST_SKIP() << "no Avahi lab on this machine: " << lab->error();
    ASSERT_TRUE(lab->ready()) << lab->error();
    ASSERT_TRUE(lab->enter(1));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", lab->bus(1).c_str(), 1);
  }

  void TearDown() override {
    discoveries.clear();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  linux_platform::AvahiDiscovery& discovery(Observed& observed) {
    discoveries.push_back(std::make_unique<linux_platform::AvahiDiscovery>(
        loop, [&observed](const std::string& line) { observed.log.push_back(line); }));
    return *discoveries.back();
  }

  // Advertises from node 2 until stopped; with `established`, waits until node 2 holds the
  // name.
  pid_t publishOnNode2(const std::string& name, int port, bool established = false) {
    const std::string output = lab->dir() + "/publish-" + std::to_string(++published) + ".out";
    pid_t pid = lab->start(2, {"avahi-publish", "-s", name, kType, std::to_string(port)}, output);
    EXPECT_GT(pid, 0);
    if (!established) return pid;
    EXPECT_TRUE(spinUntil(
        [&] {
          std::ifstream in(output);
          std::string text((std::istreambuf_iterator<char>(in)), {});
          return text.find("Established under name '" + name + "'") != std::string::npos;
        },
        kWait));
    return pid;
  }

  std::shared_ptr<Browser> browse(Discovery& d, Observed& o) {
    return d.browse(kType, [&o](const std::vector<Discovery::Result>& results) {
      o.results = results;
      ++o.deliveries;
    });
  }

  std::shared_ptr<Advertisement> advertise(Discovery& d, Observed& o, const std::string& name,
                                           std::uint16_t port = 45678) {
    return d.advertise(name, kType, port, [&o](const std::string& n) { o.names.push_back(n); });
  }

  std::optional<Discovery::Resolution> resolve(Discovery& d, const std::string& name,
                                               double timeout, int* calls = nullptr) {
    bool done = false;
    std::optional<Discovery::Resolution> answer;
    d.resolve({name, kType, "local"}, timeout, [&](std::optional<Discovery::Resolution> a) {
      answer = std::move(a);
      done = true;
      if (calls) ++*calls;
    });
    EXPECT_FALSE(done) << "completed inside the call";
    EXPECT_TRUE(spinUntil([&] { return done; }, timeout + 5));
    return answer;
  }

  std::unique_ptr<NetLab> lab;
  int published = 0;
  qt::QtEventLoop loop{&qtApp()};
  std::vector<std::unique_ptr<linux_platform::AvahiDiscovery>> discoveries;
};

TEST_F(AvahiDiscoveryTest, BrowsesAndResolvesAPeerAcrossTheLink) {
  Observed local;
  const std::string id = "6F1C2D3E-1111-4000-8000-00000000ABCD";
  pid_t remote = publishOnNode2(id, 45678);
  auto& d = discovery(local);
  auto browser = browse(d, local);

  ASSERT_TRUE(spinUntil([&] { return local.find(id) != nullptr; }, kWait));
  const auto* seen = local.find(id);
  EXPECT_EQ(seen->service.type, kType);
  EXPECT_EQ(seen->service.description(), id + "." + kType + ".local.");
  EXPECT_THAT(seen->interfaces, ElementsAre(lab->interface(1)));

  auto answer = resolve(d, id, 3.0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 45678);
  EXPECT_THAT(answer->addresses, Contains("198.18.0.2"));
  EXPECT_THAT(answer->addresses, Contains("fd5a:1ab::2"));

  // The peer withdrawing its service takes it out of the results.
  lab->stop(remote);
  EXPECT_TRUE(spinUntil([&] { return local.find(id) == nullptr; }, kWait));
  EXPECT_TRUE(local.log.empty());
}

TEST_F(AvahiDiscoveryTest, AdvertisesWithoutTextRecordAndWithdrawsOnCancel) {
  Observed local;
  auto& d = discovery(local);
  auto ad = advertise(d, local, "ADVERTISED-HERE", 45999);
  auto browser = browse(d, local);
  ASSERT_TRUE(
      spinUntil([&] { return local.find("ADVERTISED-HERE") && !local.names.empty(); }, kWait));
  EXPECT_THAT(local.names, ElementsAre("ADVERTISED-HERE"));

  // Seen from node 2 with its TXT record empty (the resolver prints the TXT data last).
  const std::string out = lab->dir() + "/browse.txt";
  ASSERT_TRUE(lab->control(
      "exec", {"2", "sh", "-c", "avahi-browse -prt " + std::string(kType) + " > " + out}));
  std::ifstream in(out);
  std::string line, resolved;
  while (std::getline(in, line))
    if (line.starts_with("=;") && line.find("ADVERTISED-HERE") != std::string::npos)
      resolved = line;
  ASSERT_FALSE(resolved.empty());
  EXPECT_THAT(resolved, HasSubstr(";45999;"));
  EXPECT_TRUE(resolved.ends_with(";45999;")) << resolved;

  ad->cancel();
  EXPECT_TRUE(spinUntil([&] { return local.find("ADVERTISED-HERE") == nullptr; }, kWait));
}

TEST_F(AvahiDiscoveryTest, ScopesLinkLocalAddressesWithTheInterfaceTheyWereFoundOn) {
  // With only link-local IPv6 left on node 2, its daemon publishes that address.
  ASSERT_EQ(
      std::system(
          ("ip -n " + lab->ns(2) + " addr del fd5a:1ab::2/64 dev " + lab->interface(2)).c_str()),
      0);
  Observed local;
  pid_t remote = publishOnNode2("LINK-LOCAL", 45678);
  auto& d = discovery(local);
  auto browser = browse(d, local);
  ASSERT_TRUE(spinUntil([&] { return local.find("LINK-LOCAL") != nullptr; }, kWait));

  auto answer = resolve(d, "LINK-LOCAL", 3.0);
  ASSERT_TRUE(answer);
  EXPECT_THAT(answer->addresses, Contains("198.18.0.2"));
  const auto scoped = std::find_if(answer->addresses.begin(), answer->addresses.end(),
                                   [](const auto& a) { return a.starts_with("fe80:"); });
  ASSERT_NE(scoped, answer->addresses.end());
  EXPECT_TRUE(scoped->ends_with("%" + lab->interface(1))) << *scoped;
  lab->stop(remote);
}

TEST_F(AvahiDiscoveryTest, ATakenNameIsReadvertisedWithTheNextSuffix) {
  Observed local;
  const std::string id = "0A0B0C0D-2222-4000-8000-000000000001";
  publishOnNode2(id, 40001, true);

  // Node 1 probes the name, finds node 2 holding it and moves on; a second advertisement
  // here collides with both.
  auto& d = discovery(local);
  auto b = advertise(d, local, id, 40002);
  ASSERT_TRUE(spinUntil([&] { return !local.names.empty(); }, kWait));
  auto c = advertise(d, local, id, 40003);
  ASSERT_TRUE(spinUntil([&] { return local.names.size() == 2; }, kWait));
  EXPECT_THAT(local.names, ElementsAre(id + " (2)", id + " (3)"));

  auto browser = browse(d, local);
  ASSERT_TRUE(spinUntil([&] { return local.results.size() == 3; }, kWait));
  for (const auto& r : local.results)
    EXPECT_EQ(ServiceInstanceName::peerId(r.service.name), id);
  auto answer = resolve(d, id + " (3)", 3.0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 40003);
  EXPECT_THAT(answer->addresses, Contains("198.18.0.1"));
}

TEST_F(AvahiDiscoveryTest, AnInstanceNobodyAnswersForResolvesToNothingOnce) {
  Observed o;
  auto& d = discovery(o);
  int calls = 0;
  EXPECT_EQ(resolve(d, "NOBODY-HOME", 1.0, &calls), std::nullopt);
  // A second answer could only come from the resolve's own time-out, due by now + 1 s at the
  // latest; a loop timer set for then fires after it.
  bool timeOutPassed = false;
  loop.after(1.0, [&] { timeOutPassed = true; });
  ASSERT_TRUE(spinUntil([&] { return timeOutPassed; }, 5));
  EXPECT_EQ(calls, 1);
}

TEST_F(AvahiDiscoveryTest, CarriesOnWithoutTheDaemonAndResumesWhenItReturns) {
  ASSERT_TRUE(lab->control("avahi", {"1", "stop"}));
  Observed local;
  publishOnNode2("REMOTE-PEER", 45678);
  auto& d = discovery(local);
  auto ownAd = advertise(d, local, "LOCAL-PEER");
  auto browser = browse(d, local);
  // Resolving without a daemon answers nothing rather than failing.
  EXPECT_EQ(resolve(d, "REMOTE-PEER", 1.0), std::nullopt);
  ASSERT_THAT(local.log, ElementsAre(HasSubstr("Avahi daemon is not running")));

  auto bothSeen = [&] { return local.find("REMOTE-PEER") && local.find("LOCAL-PEER"); };
  ASSERT_TRUE(lab->control("avahi", {"1", "start"}));
  ASSERT_TRUE(spinUntil([&] { return bothSeen() && !local.names.empty(); }, kWait));
  EXPECT_THAT(local.names, ElementsAre("LOCAL-PEER"));
  ASSERT_EQ(local.log.size(), 2u);
  EXPECT_THAT(local.log[1], HasSubstr("available again"));

  // The daemon going away empties the results and is logged once.
  ASSERT_TRUE(lab->control("avahi", {"1", "stop"}));
  ASSERT_TRUE(spinUntil([&] { return local.results.empty() && local.log.size() >= 3; }, kWait));
  // The new client it then starts finds no daemon either, and says nothing more.
  ASSERT_TRUE(testing::drainQueuedEvents());
  ASSERT_EQ(local.log.size(), 3u);
  EXPECT_THAT(local.log[2], HasSubstr("went away"));

  ASSERT_TRUE(lab->control("avahi", {"1", "start"}));
  ASSERT_TRUE(spinUntil([&] { return bothSeen() && local.names.size() == 2; }, kWait));
  EXPECT_THAT(local.names, ElementsAre("LOCAL-PEER", "LOCAL-PEER"));
  ASSERT_EQ(local.log.size(), 4u);
  EXPECT_THAT(local.log[3], HasSubstr("available again"));
  EXPECT_TRUE(resolve(d, "REMOTE-PEER", 3.0));
}

// Every lookup waits for the daemon's answer. With the daemon hung, the engine's loop must still
// run: here the daemon is resumed only from the loop, so a lookup that waited on the loop would
// run into D-Bus's time-out and answer nothing.
TEST_F(AvahiDiscoveryTest, AHungDaemonNeverHoldsTheLoop) {
  Observed local;
  const std::string id = "5E5E5E5E-3333-4000-8000-000000000001";
  pid_t remote = publishOnNode2(id, 45681, true);
  auto& d = discovery(local);
  auto browser = browse(d, local);
  ASSERT_TRUE(spinUntil([&] { return local.find(id) != nullptr; }, kWait));
  pid_t daemon = 0;
  std::ifstream(lab->dir() + "/n1/avahi.pid") >> daemon;
  ASSERT_GT(daemon, 0);

  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  std::atomic<bool> loopRan{false};
  std::thread resumer([&] {
    loopRan.wait(false);
    ::kill(daemon, SIGCONT);
  });
  bool done = false;
  std::optional<Discovery::Resolution> answer;
  std::thread::id answeredOn;
  d.resolve({id, kType, "local"}, 30.0, [&](std::optional<Discovery::Resolution> a) {
    answer = std::move(a);
    answeredOn = std::this_thread::get_id();
    done = true;
  });
  Observed second;
  auto secondBrowser = browse(d, second);
  auto ad = advertise(d, local, "WHILE-HUNG");
  loop.post([&] {
    loopRan = true;
    loopRan.notify_all();
  });
  const bool finished = spinUntil([&] { return done; }, 40);
  if (!loopRan) {
    loopRan = true;
    loopRan.notify_all();
  }
  resumer.join();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(answer) << "the lookup waited for the daemon on the loop and timed out";
  EXPECT_EQ(answer->port, 45681);
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  EXPECT_TRUE(spinUntil(
      [&] { return second.find(id) && local.names == std::vector<std::string>{"WHILE-HUNG"}; },
      kWait));
  lab->stop(remote);
}

TEST_F(AvahiDiscoveryTest, EnumeratesTheNodesInterfacesWithoutLoopback) {
  linux_platform::LinuxSystemInfo system({});
  const std::string veth = lab->interface(1);
  auto addresses = system.interfaceAddresses();
  EXPECT_THAT(addresses, Contains(InterfaceAddress{veth, "198.18.0.1", true, 24}));
  EXPECT_THAT(addresses, Contains(InterfaceAddress{veth, "fd5a:1ab::1", true, 64}));
  bool linkLocal = false;
  for (const auto& a : addresses) {
    EXPECT_NE(a.name, "lo");
    EXPECT_EQ(a.address.find('%'), std::string::npos) << a.address;
    if (a.address.starts_with("fe80:")) linkLocal = a.prefixLength == 64;
  }
  EXPECT_TRUE(linkLocal);

  ASSERT_TRUE(lab->control("link", {"1", "down"}));
  EXPECT_THAT(system.interfaceAddresses(),
              Contains(InterfaceAddress{veth, "198.18.0.1", false, 24}));
}

// Needs no lab: a bus that does not exist. The bus address is read once per process, so this
// runs in a process of its own under ctest, like every test here.
TEST(AvahiDiscoveryWithoutBus, LogsOnceAndAnswersNothing) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumivane-test-bus", 1);
  qt::QtEventLoop loop{&qtApp()};
  std::vector<std::string> log;
  auto d = std::make_unique<linux_platform::AvahiDiscovery>(
      loop, [&](const std::string& line) { log.push_back(line); });
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

  int deliveries = 0;
  auto browser = d->browse(kType, [&](const auto&) { ++deliveries; });
  auto ad = d->advertise("ALONE", kType, 45678, {});
  bool done = false;
  std::optional<Discovery::Resolution> answer{Discovery::Resolution{}};
  d->resolve({"ALONE", kType, ""}, 3.0, [&](auto a) {
    answer = a;
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done; }, 5));
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_THAT(log, ElementsAre(HasSubstr("cannot reach the D-Bus system bus")));
  EXPECT_EQ(deliveries, 0);
}

}  // namespace
}  // namespace lumivane
