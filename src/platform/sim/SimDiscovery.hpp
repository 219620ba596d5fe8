#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimEventLoop.hpp"
#include "ports/Discovery.hpp"

namespace lumivane::sim {

class SimDiscovery;

// The multicast DNS of one simulated network: what every machine advertises, held in memory
// and delivered on virtual time. Must outlive the SimDiscovery objects that use it.
class DiscoveryRegistry {
 public:
  explicit DiscoveryRegistry(SimEventLoop& loop) : loop_(loop) {}
  DiscoveryRegistry(const DiscoveryRegistry&) = delete;
  DiscoveryRegistry& operator=(const DiscoveryRegistry&) = delete;

  // How long an answered resolution takes.
  double resolveDelay = 0.05;

  // An instance whose resolutions never answer (they end with nothing at their time-out).
  void setUnresolvable(const std::string& instanceName, bool unresolvable = true);
  // Replaces the addresses an instance resolves to (normally its machine's addresses).
  void setAddresses(const std::string& instanceName, std::vector<std::string> addresses);
  // Replaces the interfaces every browser reports an instance on (normally the browsing
  // machine's interfaces).
  void setSeenOn(const std::string& instanceName, std::vector<std::string> interfaces);

  // Every instance advertised now, in advertising order.
  std::vector<ServiceInstance> advertised() const;

 private:
  friend class SimDiscovery;
  struct Registration;
  struct Watch;

  std::shared_ptr<Registration> add(SimDiscovery& owner, const std::string& name,
                                    const std::string& type, std::uint16_t port,
                                    Discovery::NameHandler onNameInUse);
  void remove(const std::shared_ptr<Registration>& registration);
  std::shared_ptr<Watch> addWatch(SimDiscovery& owner, const std::string& type,
                                  Discovery::ResultsHandler onResults);
  // A machine going away withdraws everything it advertised and stops its browsers.
  void forget(SimDiscovery& owner);
  void notify(const std::string& type);
  void deliver(const std::shared_ptr<Watch>& watch);
  void resolve(const ServiceInstance& service, double timeout,
               Discovery::ResolveCompletion completion);

  SimEventLoop& loop_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::vector<std::weak_ptr<Watch>> watches_;
  std::set<std::string> unresolvable_;
  std::map<std::string, std::vector<std::string>> addressOverrides_;
  std::map<std::string, std::vector<std::string>> seenOnOverrides_;
};

// One machine's view of the simulated network.
class SimDiscovery final : public Discovery {
 public:
  explicit SimDiscovery(DiscoveryRegistry& registry) : registry_(registry) {}
  ~SimDiscovery() override;
  SimDiscovery(const SimDiscovery&) = delete;
  SimDiscovery& operator=(const SimDiscovery&) = delete;

  // What this machine's advertisements resolve to, and where its browser sees results.
  std::vector<std::string> addresses = {"192.168.1.10", "fe80::10%eth0"};
  std::vector<std::string> interfaces = {"eth0"};

  std::shared_ptr<Advertisement> advertise(const std::string& name, const std::string& type,
                                           std::uint16_t port, NameHandler onNameInUse) override;
  std::shared_ptr<Browser> browse(const std::string& type, ResultsHandler onResults) override;
  void resolve(const ServiceInstance& service, double timeoutSeconds,
               ResolveCompletion completion) override;

 private:
  DiscoveryRegistry& registry_;
};

}  // namespace lumivane::sim
