#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/Discovery.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane::linux_platform {

// Discovery through the Avahi daemon over the D-Bus system bus. The Avahi client runs on a
// thread of its own: its calls wait for the daemon's answer (up to 25 s when the daemon hangs),
// and the engine's loop must never wait with them. Results, names and log lines are delivered
// on the engine's loop.
// Resolution asks Avahi itself for every address record of the target host, so it works
// without nss-mdns. When the daemon (or the bus) is missing or goes away it logs one line,
// carries on without discovery and picks up again, with every advertisement and browse
// restored, once the daemon is back.
class AvahiDiscovery final : public Discovery {
 public:
  using Log = std::function<void(const std::string&)>;

  // Connects to the bus on the calling thread, so that it reads the bus address now.
  AvahiDiscovery(EventLoop& loop, Log log);
  ~AvahiDiscovery() override;
  AvahiDiscovery(const AvahiDiscovery&) = delete;
  AvahiDiscovery& operator=(const AvahiDiscovery&) = delete;

  std::shared_ptr<Advertisement> advertise(const std::string& name, const std::string& type,
                                           std::uint16_t port, NameHandler onNameInUse) override;
  std::shared_ptr<Browser> browse(const std::string& type, ResultsHandler onResults) override;
  void resolve(const ServiceInstance& service, double timeoutSeconds,
               ResolveCompletion completion) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lumivane::linux_platform
