#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimEventLoop.hpp"
#include "ports/Network.hpp"

namespace lumivane::sim {

// An in-memory network between simulated machines that share one SimEventLoop. It behaves
// like TCP under mutual TLS as the real transport sets it up: ordered byte streams, a
// handshake of two round trips after which each side holds the other's certificate, a
// listener that demands a client certificate, refused ports, graceful close and reset, and the
// kernel's time-outs (drop time, keep-alive idle, the ready deadline). Everything runs on
// virtual time. TLS itself is not simulated: the certificate bytes are passed as presented.
//
// Faults: per-link latency and loss (a lost segment is retransmitted, as TCP would, so loss
// shows as delay and, past the drop time, as a time-out), partitions between two hosts,
// dropping one connection (reset both ways) and half-open connections (one end vanishes
// without a trace, as when its machine loses power).
class SimNetwork {
 public:
  struct Options {
    double latency = 0.001;  // one way, every link unless set otherwise
    double dropTime = 15.0;  // unacknowledged data or keep-alive probes give up after this
    double keepAliveIdle = 5.0;
    double readyDeadline = 15.0;  // TCP open to TLS ready
    double retransmitTimeout = 0.2;
    std::uint64_t seed = 1;  // for loss
  };
  struct Interface {
    std::string name;     // "eth0"
    std::string address;  // "10.0.0.1", "fe80::1"
  };

  explicit SimNetwork(SimEventLoop& loop, Options options);
  explicit SimNetwork(SimEventLoop& loop) : SimNetwork(loop, Options{}) {}
  ~SimNetwork();
  SimNetwork(const SimNetwork&) = delete;
  SimNetwork& operator=(const SimNetwork&) = delete;

  // Adds a machine with its interfaces and gives its view of the network. A connection from it
  // leaves from its first address of the destination's family.
  Network& addHost(const std::string& name, std::vector<Interface> interfaces);
  Network& host(const std::string& name);

  // Link conditions, the same both ways.
  void setLatency(const std::string& a, const std::string& b, double seconds);
  void setLoss(const std::string& a, const std::string& b, double probability);
  // While partitioned nothing crosses; what was sent waits and arrives after heal(), unless
  // the partition outlasts the drop time, which fails every connection across it.
  void partition(const std::string& a, const std::string& b);
  void heal(const std::string& a, const std::string& b);

  // Resets `end`'s connection: `end` fails at once, its peer when the reset reaches it.
  void drop(const Connection& end);
  // `end`'s peer vanishes silently. `end` learns of it only when it sends, or when its
  // keep-alive probe goes out after the idle time; the vanished end stays silent forever.
  void halfOpen(const Connection& end);

  // Connection ends that exist and are neither failed, cancelled nor vanished.
  std::size_t openConnectionCount() const;
  const Options& options() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lumivane::sim
