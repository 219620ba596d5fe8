/*
 * The multicast DNS of a simulated network, kept in memory and run on the loop's virtual time.
 * advertise() adds a registration and browse() adds a watch; a change to either, or to the seen-on
 * overrides, notifies the watches of that service type. Each notify posts at most one delivery per
 * watch, and each delivery gives the watch the full current set of instances of its type.
 * resolve() arms a time-out and, unless the instance is unknown or unresolvable, a quicker answer;
 * the first of the two to run completes the request. Destroying a SimDiscovery withdraws its
 * advertisements and stops its browsers.
 */
#include "platform/sim/SimDiscovery.hpp"

#include <algorithm>

#include "core/discovery/ServiceInstanceName.hpp"

namespace lumivane::sim {

// `addresses` is a copy of the owner's addresses taken at advertising time, so later edits to them
// do not reach this instance.
struct DiscoveryRegistry::Registration {
  SimDiscovery* owner;
  ServiceInstance service;
  std::uint16_t port;
  std::vector<std::string> addresses;
};

struct DiscoveryRegistry::Watch {
  SimDiscovery* owner;
  std::string type;
  Discovery::ResultsHandler onResults;
  // An inactive watch receives nothing more; `deliveryQueued` joins several notifications into one
  // delivery.
  bool active = true;
  bool deliveryQueued = false;
};

namespace {

class SimAdvertisement final : public Advertisement {
 public:
  // The withdrawal runs at most once, from cancel() or from the destructor, whichever comes first.
  explicit SimAdvertisement(std::function<void()> withdraw) : withdraw_(std::move(withdraw)) {}
  ~SimAdvertisement() override { cancel(); }
  void cancel() override {
    if (auto w = std::exchange(withdraw_, nullptr)) w();
  }

 private:
  std::function<void()> withdraw_;
};

class SimBrowser final : public Browser {
 public:
  explicit SimBrowser(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~SimBrowser() override { cancel(); }
  void cancel() override {
    if (auto s = std::exchange(stop_, nullptr)) s();
  }

 private:
  std::function<void()> stop_;
};

}  // namespace

// This is checked when resolve() is called, so a request already under way is unaffected.
void DiscoveryRegistry::setUnresolvable(const std::string& instanceName, bool unresolvable) {
  if (unresolvable)
    unresolvable_.insert(instanceName);
  else
    unresolvable_.erase(instanceName);
}

// An empty list makes resolutions end with nothing after resolveDelay instead of at their
// time-out.
void DiscoveryRegistry::setAddresses(const std::string& instanceName,
                                     std::vector<std::string> addresses) {
  addressOverrides_[instanceName] = std::move(addresses);
}

void DiscoveryRegistry::setSeenOn(const std::string& instanceName,
                                  std::vector<std::string> interfaces) {
  seenOnOverrides_[instanceName] = std::move(interfaces);
  // Every registration with that name, whatever its type, prompts its type's browsers to see the
  // new interfaces.
  for (const auto& r : registrations_)
    if (r->service.name == instanceName) notify(r->service.type);
}

std::vector<ServiceInstance> DiscoveryRegistry::advertised() const {
  std::vector<ServiceInstance> out;
  for (const auto& r : registrations_)
    out.push_back(r->service);
  return out;
}

std::shared_ptr<DiscoveryRegistry::Registration> DiscoveryRegistry::add(
    SimDiscovery& owner, const std::string& name, const std::string& type, std::uint16_t port,
    Discovery::NameHandler onNameInUse) {
  auto taken = [&](const std::string& candidate) {
    return std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& r) {
      return r->service.name == candidate && r->service.type == type;
    });
  };
  // The counter rises until the derived name is free for this type; if afterCollisions(name, 0)
  // and afterCollisions(name, 1) are both taken, the instance gets afterCollisions(name, 2).
  std::uint64_t collisions = 0;
  while (taken(ServiceInstanceName::afterCollisions(name, collisions)))
    ++collisions;

  auto registration = std::make_shared<Registration>(
      Registration{&owner,
                   {ServiceInstanceName::afterCollisions(name, collisions), type, "local"},
                   port,
                   owner.addresses});
  registrations_.push_back(registration);
  // The callback is posted whenever one is given, carrying the final name, and is skipped if the
  // registration is no longer held when the task runs.
  if (onNameInUse)
    loop_.post([weak = std::weak_ptr(registration), onNameInUse = std::move(onNameInUse)] {
      if (auto r = weak.lock()) onNameInUse(r->service.name);
    });
  notify(type);
  return registration;
}

void DiscoveryRegistry::remove(const std::shared_ptr<Registration>& registration) {
  auto it = std::find(registrations_.begin(), registrations_.end(), registration);
  // Removing an unknown or already removed registration neither changes anything nor notifies
  // anyone.
  if (it == registrations_.end()) return;
  registrations_.erase(it);
  notify(registration->service.type);
}

std::shared_ptr<DiscoveryRegistry::Watch> DiscoveryRegistry::addWatch(
    SimDiscovery& owner, const std::string& type, Discovery::ResultsHandler onResults) {
  auto watch = std::make_shared<Watch>(Watch{&owner, type, std::move(onResults)});
  watches_.push_back(watch);
  // A new browser gets a first result set of what is advertised now, even if it is empty.
  notify(type);
  return watch;
}

void DiscoveryRegistry::forget(SimDiscovery& owner) {
  std::set<std::string> types;
  std::erase_if(registrations_, [&](const auto& r) {
    if (r->owner != &owner) return false;
    types.insert(r->service.type);
    return true;
  });
  // The watches are held weakly, so only those still alive can be marked inactive.
  for (const auto& weak : watches_)
    if (auto w = weak.lock(); w && w->owner == &owner) w->active = false;
  for (const auto& type : types)
    notify(type);
}

void DiscoveryRegistry::notify(const std::string& type) {
  // A watch expires once its SimBrowser is destroyed, since that holds the only strong reference.
  std::erase_if(watches_, [](const auto& w) { return w.expired(); });
  for (const auto& weak : watches_) {
    auto watch = weak.lock();
    if (!watch || !watch->active || watch->type != type || watch->deliveryQueued) continue;
    // Changes made in one turn of the loop reach a browser as one result set.
    watch->deliveryQueued = true;
    loop_.post([this, weak] {
      if (auto w = weak.lock()) deliver(w);
    });
  }
}

void DiscoveryRegistry::deliver(const std::shared_ptr<Watch>& watch) {
  // Cleared first, so changes the handler makes queue a fresh delivery.
  watch->deliveryQueued = false;
  if (!watch->active) return;
  std::vector<Discovery::Result> results;
  for (const auto& r : registrations_) {
    if (r->service.type != watch->type) continue;
    auto seen = seenOnOverrides_.find(r->service.name);
    std::vector<std::string> interfaces =
        seen != seenOnOverrides_.end() ? seen->second : watch->owner->interfaces;
    // The sort makes the order fixed: {"wlan0", "eth0"} is reported as {"eth0", "wlan0"}.
    std::sort(interfaces.begin(), interfaces.end());
    results.push_back({r->service, std::move(interfaces)});
  }
  auto handler = watch->onResults;  // the handler may cancel its own browser
  handler(results);
}

void DiscoveryRegistry::resolve(const ServiceInstance& service, double timeout,
                                Discovery::ResolveCompletion completion) {
  // The time-out and the answer share one completion; whichever runs second finds it empty. With
  // resolveDelay 0.05 and a time-out of 5, the answer comes at 0.05 and the timer later does
  // nothing.
  auto done = std::make_shared<Discovery::ResolveCompletion>(std::move(completion));
  auto finish = [done](std::optional<Discovery::Resolution> answer) {
    if (auto c = std::exchange(*done, nullptr)) c(std::move(answer));
  };
  loop_.after(timeout, [finish] { finish(std::nullopt); });

  const std::string type = service.type;
  auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) {
    return r->service.name == service.name && r->service.type == type;
  });
  if (it == registrations_.end() || unresolvable_.contains(service.name)) return;
  // An answer no quicker than the time-out is never scheduled: with resolveDelay 2 and a time-out
  // of 1, the request ends with nothing at 1.
  if (resolveDelay >= timeout) return;

  auto overridden = addressOverrides_.find(service.name);
  // The addresses and port are taken now, so an override set during the delay does not change this
  // answer.
  Discovery::Resolution answer{
      overridden != addressOverrides_.end() ? overridden->second : (*it)->addresses, (*it)->port};
  loop_.after(resolveDelay, [finish, answer] {
    if (answer.addresses.empty())
      finish(std::nullopt);
    else
      finish(answer);
  });
}

std::shared_ptr<Advertisement> SimDiscovery::advertise(const std::string& name,
                                                       const std::string& type, std::uint16_t port,
                                                       NameHandler onNameInUse) {
  auto registration = registry_.add(*this, name, type, port, std::move(onNameInUse));
  // The registry is captured by reference, so it must outlive the advertisements handed out.
  return std::make_shared<SimAdvertisement>(
      [&registry = registry_, registration] { registry.remove(registration); });
}

std::shared_ptr<Browser> SimDiscovery::browse(const std::string& type, ResultsHandler onResults) {
  auto watch = registry_.addWatch(*this, type, std::move(onResults));
  // Cancelling only stops deliveries; the watch stays listed until the browser is destroyed.
  return std::make_shared<SimBrowser>([watch] { watch->active = false; });
}

SimDiscovery::~SimDiscovery() {
  registry_.forget(*this);
}

void SimDiscovery::resolve(const ServiceInstance& service, double timeoutSeconds,
                           ResolveCompletion completion) {
  registry_.resolve(service, timeoutSeconds, std::move(completion));
}

}  // namespace lumivane::sim
