/*
 * Tests the simulated service discovery, where two SimDiscovery instances share one
 * DiscoveryRegistry driven by a SimEventLoop so one can advertise while the other browses or
 * resolves. Browse results, chosen names and resolutions are only delivered when the loop runs
 * pending tasks or advances virtual time. That is why each step is followed by runPending or
 * advance before anything is checked. Resolution timing is set on the registry, which also lets a
 * test override a service's addresses, mark it unresolvable or change the interfaces it is seen
 * on.
 */
#include "platform/sim/SimDiscovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace lumivane::sim {
namespace {

using ::testing::ElementsAre;

constexpr const char* kType = "_lumivane-v1._tcp";

// Keeps only the latest result set, since each delivery replaces the whole list, plus a count so
// that one change can be checked to produce exactly one callback.
struct Seen {
  std::vector<Discovery::Result> results;
  int deliveries = 0;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : results)
      out.push_back(r.service.name);
    return out;
  }
};

class SimDiscoveryTest : public ::testing::Test {
 protected:
  std::shared_ptr<Browser> browse(SimDiscovery& d, Seen& seen) {
    // Captures seen by reference, so the Seen must outlive the browser or the browser must be
    // cancelled first.
    return d.browse(kType, [&seen](const auto& results) {
      seen.results = results;
      ++seen.deliveries;
    });
  }

  SimEventLoop loop;
  DiscoveryRegistry registry{loop};
  SimDiscovery alpha{registry};
  SimDiscovery beta{registry};
};

TEST_F(SimDiscoveryTest, DeliversTheWholeResultSetOncePerChange) {
  beta.interfaces = {"wlan0", "eth0"};
  Seen seen;
  auto browser = browse(beta, seen);
  auto a = alpha.advertise("AAAA", kType, 5000, {});
  auto b = alpha.advertise("BBBB", kType, 5001, {});
  auto other = alpha.advertise("CCCC", "_other._tcp", 5002, {});
  EXPECT_EQ(seen.deliveries, 0);  // never inside the call
  loop.runPending();
  EXPECT_EQ(seen.deliveries, 1);
  EXPECT_THAT(seen.names(), ElementsAre("AAAA", "BBBB"));
  // Interfaces come back sorted, eth0 before wlan0, although beta listed wlan0 first.
  EXPECT_THAT(seen.results[0].interfaces, ElementsAre("eth0", "wlan0"));
  EXPECT_EQ(seen.results[0].service.description(), "AAAA._lumivane-v1._tcp.local.");

  a->cancel();
  loop.runPending();
  EXPECT_THAT(seen.names(), ElementsAre("BBBB"));

  // An empty list leaves the service browsable but seen on no interface.
  registry.setSeenOn("BBBB", {});
  loop.runPending();
  EXPECT_TRUE(seen.results[0].interfaces.empty());

  browser->cancel();
  b.reset();
  loop.runPending();
  // The count stops at three (the first set, AAAA's removal and the interface change), because the
  // removal of BBBB comes after the browser was cancelled.
  EXPECT_EQ(seen.deliveries, 3);
}

TEST_F(SimDiscoveryTest, ATakenNameGetsTheNextFreeSuffix) {
  std::vector<std::string> names;
  auto record = [&names](const std::string& n) { names.push_back(n); };
  auto first = alpha.advertise("ID", kType, 5000, record);
  auto second = beta.advertise("ID", kType, 5001, record);
  auto third = beta.advertise("ID", kType, 5002, record);
  loop.runPending();
  // A clash takes the lowest free numbered suffix, starting at 2, whichever instance advertises.
  EXPECT_THAT(names, ElementsAre("ID", "ID (2)", "ID (3)"));

  // A freed name is taken again by the next advertisement.
  second->cancel();
  auto fourth = alpha.advertise("ID", kType, 5003, record);
  loop.runPending();
  // The name freed by the second advertisement is reused rather than a new "ID (4)".
  EXPECT_EQ(names.back(), "ID (2)");
}

TEST_F(SimDiscoveryTest, ResolvesAfterItsDelayOrAnswersNothingAtTheTimeOut) {
  alpha.addresses = {"10.0.0.1", "fe80::1%eth0"};
  auto ad = alpha.advertise("AAAA", kType, 5000, {});
  // Every successful resolution answers 0.2 after it was asked.
  registry.resolveDelay = 0.2;

  struct Outcome {
    int calls = 0;
    double at = 0;
    std::optional<Discovery::Resolution> answer;
  };
  auto resolve = [&](const std::string& name, double timeout, Outcome& out) {
    beta.resolve({name, kType, ""}, timeout, [&out, this](auto answer) {
      ++out.calls;
      out.at = loop.now();
      out.answer = answer;
    });
  };
  const double t0 = loop.now();
  Outcome found, missing, hung, slow;
  resolve("AAAA", 3.0, found);
  resolve("NOBODY", 3.0, missing);
  registry.setUnresolvable("AAAA");
  // Being unresolvable is taken at the time of the call: clearing it on the next line still leaves
  // this request without an answer.
  resolve("AAAA", 2.0, hung);
  registry.setUnresolvable("AAAA", false);
  // Times out at 0.1, before the 0.2 answer could come.
  resolve("AAAA", 0.1, slow);  // shorter than the answer takes
  EXPECT_EQ(found.calls, 0);

  // Ten seconds is past every deadline, so each request has had its one callback.
  loop.advance(10);
  EXPECT_EQ(found.calls, 1);
  EXPECT_NEAR(found.at - t0, 0.2, 1e-6);
  EXPECT_EQ(found.answer, (Discovery::Resolution{{"10.0.0.1", "fe80::1%eth0"}, 5000}));
  for (auto* o : {&missing, &hung, &slow}) {
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->answer, std::nullopt);
  }
  // Failures answer exactly at their own time-out: 3.0 for the unknown name, 2.0 for the
  // unresolvable one and 0.1 for the slow one.
  EXPECT_NEAR(missing.at - t0, 3.0, 1e-6);
  EXPECT_NEAR(hung.at - t0, 2.0, 1e-6);
  EXPECT_NEAR(slow.at - t0, 0.1, 1e-6);

  Outcome overridden;
  registry.setAddresses("AAAA", {"192.168.7.7"});
  resolve("AAAA", 3.0, overridden);
  loop.advance(1);
  // The override replaces both advertised addresses, while the port stays the advertised one.
  EXPECT_EQ(overridden.answer, (Discovery::Resolution{{"192.168.7.7"}, 5000}));
}

TEST_F(SimDiscoveryTest, AMachineThatGoesAwayTakesItsServicesAlong) {
  Seen seen;
  auto browser = browse(alpha, seen);
  std::shared_ptr<Advertisement> orphan;
  {
    SimDiscovery gamma(registry);
    orphan = gamma.advertise("GONE", kType, 5000, {});
    loop.runPending();
    EXPECT_THAT(seen.names(), ElementsAre("GONE"));
  }
  loop.runPending();
  EXPECT_TRUE(seen.results.empty());
  // Destroying gamma already withdrew its service from the registry, so releasing the handle
  // afterwards changes nothing.
  orphan.reset();  // after its machine: harmless
  EXPECT_TRUE(registry.advertised().empty());
}

}  // namespace
}  // namespace lumivane::sim
