#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/Wire.hpp"
#include "core/wire/WireSyntax.hpp"
#include "support/BlockingTlsClient.hpp"
#include "support/NetworkProbe.hpp"
#include "support/RealEngineCopy.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane {
namespace {

using lumivane::testing::BlockingTlsClient;
using lumivane::testing::qtApp;
using lumivane::testing::settle;

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Resident memory; with `trim`, once the allocator has handed back what it keeps free.
long residentBytes(bool trim = true) {
  if (trim) ::malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE);
}

constexpr long kMiB = 1024 * 1024;

// AddressSanitizer keeps freed memory in quarantine, resident, so the memory figures mean
// nothing there; the object and descriptor counts still do.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif

// One copy of the engine, listening on loopback with the real TLS transport, and the hostile
// hosts that go at its listener. Every attack ends with the attackers gone; the copy must then
// be back where it started: no connection objects, descriptors or memory kept for them.
class HostilePeers {
 public:
  explicit HostilePeers(qt::QtNetwork::Options options)
      : copy(loop, "A-copy", "alpha", 7, options) {
    copy.engine->start();
  }
  ~HostilePeers() {
    copy.engine->stop();
    testing::drainQueuedEvents();
  }

  ShareManager& engine() { return *copy.engine; }
  std::uint16_t port() const { return copy.port(); }
  std::size_t tableSize() { return testPeer(engine()).connections().table.size(); }
  std::size_t acceptedSize() { return testPeer(engine()).connections().accepted.size(); }
  std::vector<std::string> keys() { return engine().view().connections.connectedPeerIds.get(); }

  struct Mark {
    long connections;
    std::size_t descriptors;
    long resident;
  };
  Mark mark() {
    copy.console.clear();
    return {qt::QtNetwork::liveConnectionsForTest(), openDescriptors(), residentBytes()};
  }

  // Runs the loop while `work` runs on a thread of its own (a blocking client), then until
  // `done` holds.
  bool whileOnThread(const std::function<void()>& work, const std::function<bool()>& done,
                     int timeoutMs) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      work();
      finished = true;
    });
    const bool ok = settle([&] { return finished && done(); }, timeoutMs);
    if (!finished) settle([&] { return finished.load(); }, 600000);
    worker.join();
    return ok;
  }

  QObject context{&qtApp()};
  qt::QtEventLoop loop{&context};
  TlsCredentials credentials = testing::makeSelfSignedCredentials("HOSTILE");
  testing::RealEngineCopy copy;
  // The case's own figures for its failure message.
  std::string detail;
};

struct HostileCase {
  const char* name;
  qt::QtNetwork::Options options;
  // Runs the attack and checks what must hold during it.
  std::function<void(HostilePeers&)> attack;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

class HostilePeer : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePeer, IsBoundedAndLeavesNothingBehind) {
  const HostileCase& c = GetParam();
  HostilePeers peers(c.options);
  ASSERT_TRUE(settle([&] { return peers.port() != 0; }));
  // One ordinary visitor first, so that what the first connection sets up for good is in the
  // baseline.
  ASSERT_TRUE(peers.whileOnThread(
      [&] {
        BlockingTlsClient visitor(peers.port(), peers.credentials);
        visitor.close();
      },
      [&] { return peers.acceptedSize() == 0 && peers.tableSize() == 0; }, 20000));
  ASSERT_TRUE(testing::drainQueuedEvents());
  const auto before = peers.mark();

  c.attack(peers);
  if (::testing::Test::HasFailure())
    for (const auto& line : peers.copy.console.messages())
      std::fprintf(stderr, "%s\n", line.c_str());
  if (::testing::Test::HasFatalFailure()) return;

  EXPECT_TRUE(settle(
      [&] {
        return peers.tableSize() == 0 && peers.acceptedSize() == 0 &&
               qt::QtNetwork::liveConnectionsForTest() == before.connections &&
               openDescriptors() <= before.descriptors;
      },
      20000))
      << peers.tableSize() << " in the table, " << peers.acceptedSize() << " accepted, "
      << qt::QtNetwork::liveConnectionsForTest() - before.connections << " connection objects and "
      << static_cast<long>(openDescriptors()) - static_cast<long>(before.descriptors)
      << " descriptors more than before";
  ASSERT_TRUE(testing::drainQueuedEvents());
  const auto after = peers.mark();
  if (kMeasuresMemory) {
    EXPECT_LT(after.resident - before.resident, 6 * kMiB)
        << "resident " << before.resident / kMiB << " MiB before, " << after.resident / kMiB
        << " MiB after; " << peers.detail;
  }
}

// Opens and closes a thousand TLS connections with a client certificate; every other one greets
// first, under one of a few identifiers (what a copy keeps per identifier is not at stake here).
void churn(HostilePeers& peers) {
  constexpr int kRounds = 1000;
  int completed = 0;
  ASSERT_TRUE(peers.whileOnThread(
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          BlockingTlsClient client(peers.port(), peers.credentials);
          if (!client.ready()) continue;
          if (i % 2 == 1)
            client.write(*WireSyntax::frame(
                Wire::PeerHello{"churn-" + std::to_string(i % 4), "churner", "linux"}.build()));
          client.close();
          ++completed;
        }
      },
      [] { return true; }, 300000));
  EXPECT_GT(completed, kRounds * 9 / 10);
}

// Sends 1 GiB of short messages (less under the sanitizer, where nothing is measured) as fast as
// the copy lets it. What the copy holds meanwhile stays within the per-connection bound: a copy
// that reads whatever arrives would hold most of the gigabyte.
void flood(HostilePeers& peers) {
  constexpr std::size_t kTotal = kMeasuresMemory ? std::size_t{1} << 30 : std::size_t{64} << 20;
  std::string chunk;
  while (chunk.size() < 65536)
    chunk += *WireSyntax::frame(Wire::LivenessProbe::text);
  const long base = residentBytes();
  long peak = base;
  Timer sample = peers.loop.every(0.01, [&] { peak = std::max(peak, residentBytes(false)); });
  std::size_t sent = 0;
  ASSERT_TRUE(peers.whileOnThread(
      [&] {
        BlockingTlsClient client(peers.port(), peers.credentials);
        // Identified, so that the copy keeps it past its identification deadline.
        client.write(*WireSyntax::frame(Wire::PeerHello{"flooder", "flooder", "linux"}.build()));
        while (sent < kTotal && client.write(chunk))
          sent += chunk.size();
        client.close();
      },
      [] { return true; }, 600000));
  sample.cancel();
  EXPECT_GE(sent, kTotal);
  peers.detail = "peak " + std::to_string((peak - base) / kMiB) + " MiB above the start";
  if (kMeasuresMemory) {
    EXPECT_LT(peak - base, 24 * kMiB) << peers.detail;
  }
}

// A blocking client on a thread of its own that holds its connection open until released.
class HeldClient {
 public:
  HeldClient(HostilePeers& peers) : peers_(peers) {
    worker_ = std::thread([this] {
      BlockingTlsClient client(peers_.port(), peers_.credentials);
      release_.wait(false);
      client.close();
      finished_ = true;
    });
  }
  ~HeldClient() {
    release_ = true;
    release_.notify_all();
    // Its handshake may still need the loop.
    settle([this] { return finished_.load(); }, 60000);
    worker_.join();
  }

 private:
  HostilePeers& peers_;
  std::atomic<bool> release_{false};
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

// Forty hosts open TCP connections and never begin the handshake; the listener keeps the eight
// newest, and a real peer still gets in.
void handshakeStall(HostilePeers& peers) {
  constexpr int kStalled = 40;
  constexpr int kCap = 8;
  std::vector<int> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(testing::openLoopbackTcp(peers.port()));
    ASSERT_GE(stalled.back(), 0);
    // One at a time, so that the listener sees them oldest first.
    const std::string accepted =
        "Incoming connection from " + testing::localEndpointText(stalled.back()) + " state: ";
    ASSERT_TRUE(settle([&] { return peers.copy.loggedStart(accepted); })) << accepted;
  }
  EXPECT_TRUE(settle([&] { return peers.acceptedSize() == kCap; })) << peers.acceptedSize();
  int dropped = 0;
  for (int i = 0; i < kStalled; ++i)
    if (testing::closedByPeer(stalled[static_cast<std::size_t>(i)], 0)) {
      ++dropped;
      EXPECT_LT(i, kStalled - kCap) << "a newer stalled handshake was dropped before an older one";
    }
  EXPECT_EQ(dropped, kStalled - kCap);
  {
    HeldClient real(peers);
    EXPECT_TRUE(settle([&] { return peers.tableSize() == 1; }, 20000));
  }
  for (int fd : stalled)
    ::close(fd);
}

// A peer that never reads while the copy sends to it: once more than the send bound waits for
// it, the copy drops it and says why.
void neverReads(HostilePeers& peers) {
  HeldClient silent(peers);
  ASSERT_TRUE(settle([&] { return peers.tableSize() == 1; }, 20000));
  const std::string key = peers.keys().at(0);
  const std::string line(65536, 'x');
  std::size_t queued = 0;
  EXPECT_TRUE(settle(
      [&] {
        if (peers.tableSize() == 0) return true;
        for (int i = 0; i < 16 && queued < 1024 * kMiB; ++i, queued += line.size())
          testPeer(peers.engine()).sendDirect(key, line);
        return false;
      },
      60000))
      << queued / kMiB << " MiB queued for the peer and it is still connected";
  EXPECT_TRUE(peers.copy.logged(
      "Receive error from " + key +
      ": the peer does not read: more than 4194304 bytes wait to go out to it; closing the "
      "connection"));
  peers.detail = std::to_string(queued / kMiB) + " MiB queued before the drop";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePeer,
    ::testing::Values(HostileCase{"connect_close_churn", {}, churn},
                      HostileCase{"flood_of_short_messages", {}, flood},
                      HostileCase{"handshake_stall_storm", {.maxHandshaking = 8}, handshakeStall},
                      HostileCase{
                          "peer_that_never_reads", {.sendQueueBytes = 4 * kMiB}, neverReads}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
