/*
 * Advertises, browses and resolves DNS-SD services through the Avahi client library, running every
 * Avahi call on Avahi's own threaded poll and handing results back to the engine's EventLoop.
 * Engine-side calls build an Ad, Watch or Lookup record, then queue a task; a byte on a self-pipe
 * wakes the Avahi thread, which runs the task. Results return through onEngine, which drops them
 * once Impl is gone. Whenever the client reaches the running state, every ad is republished and
 * every watch starts browsing again; a failed client is freed and replaced. The handles returned
 * by advertise and browse cancel their record through a weak pointer.
 */
#include "platform/linux/AvahiDiscovery.hpp"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/discovery/ServiceInstanceName.hpp"

namespace lumivane::linux_platform {

namespace {

// While the system bus cannot be reached at all, try again this often. (A missing daemon
// needs no polling: the client library waits for it to appear on the bus.)
constexpr double kBusRetrySeconds = 5.0;
// A name that keeps colliding at once (the same daemon already holds every candidate) is
// given up after this many tries rather than looping for ever.
constexpr std::uint64_t kMaxCollisions = 1000;

// An unspecified or non-positive index, or one the kernel no longer knows, gives an empty name,
// which callers treat as no interface.
std::string interfaceName(AvahiIfIndex index) {
  if (index <= 0) return {};
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(static_cast<unsigned>(index), name)) return {};
  return name;
}

// IPv4 dotted; IPv6 in colon form, with "%" and the interface's name for link-local addresses,
// which mean nothing without their link.
std::string addressText(int family, const void* bytes, AvahiIfIndex interface) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(family, bytes, text, sizeof text)) return {};
  std::string out(text);
  if (family == AF_INET6) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    // This is the fe80::/10 test: the first byte is 0xFE and the top two bits of the second are
    // 10. For fe80 this gives 0x80 & 0xC0 == 0x80, which matches; fec0 gives 0xC0, which does not.
    const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    if (auto name = interfaceName(interface); linkLocal && !name.empty()) out += "%" + name;
  }
  return out;
}

}  // namespace

// Impl lives in a shared_ptr so that closures posted to the engine loop and the cancellation
// handles can reach it through weak pointers. The Avahi thread uses the raw `this`, and the
// destructor stops that thread before anything is freed.
class AvahiDiscovery::Impl : public std::enable_shared_from_this<AvahiDiscovery::Impl> {
 public:
  // The engine thread makes these and reads `onNameInUse`, `onResults` and `live`; everything
  // else in them belongs to the Avahi thread.
  struct Ad {
    std::string name, type;
    std::uint16_t port = 0;
    NameHandler onNameInUse;
    // Cleared on the engine thread by removeAd, so a name-in-use callback that is already queued
    // to the engine loop is dropped.
    bool live = true;  // until cancelled
    // Counts the names taken so far and picks the suffix through afterCollisions. It is never
    // reset, so a republish after a daemon restart keeps the last suffix.
    std::uint64_t collisions = 0;
    std::string current;
    AvahiEntryGroup* group = nullptr;
    // A back pointer for the static callbacks, which receive only the Ad as userdata.
    Impl* impl = nullptr;
  };
  struct Watch {
    std::string type;
    ResultsHandler onResults;
    bool live = true;  // until cancelled
    AvahiServiceBrowser* browser = nullptr;
    // Each instance maps to the (interface, protocol) pairs it was announced on. It leaves the map
    // only when its last pair is removed: an instance seen on eth0 over IPv4 and IPv6 survives the
    // removal of one of them.
    std::map<ServiceInstance, std::set<std::pair<AvahiIfIndex, AvahiProtocol>>> seen;
    // Coalesces changes: while a delivery is queued, further changes add no second one.
    bool deliveryQueued = false;
    Impl* impl = nullptr;
  };
  struct Lookup {
    ServiceInstance service;
    ResolveCompletion completion;
    AvahiServiceResolver* resolver = nullptr;
    AvahiRecordBrowser* records[2] = {nullptr, nullptr};  // A, AAAA
    // Each slot becomes true once its record browser reports ALL_FOR_NOW, CACHE_EXHAUSTED or
    // FAILURE, or could not be created at all.
    bool settled[2] = {false, false};
    std::vector<std::string> addresses;
    std::uint16_t port = 0;
    // Set once the resolver has found a host, so a time-out still delivers the addresses gathered
    // by then.
    bool answered = false;
    // Guards finish against a second run and makes late resolver and record callbacks return at
    // once.
    bool done = false;
    AvahiTimeout* timeout = nullptr;
    Impl* impl = nullptr;
  };

  Impl(EventLoop& loop, Log log) : loop_(loop), log_(std::move(log)) {}

  ~Impl() {
    // Without a threaded poll, start created nothing else, so there is nothing to stop or free.
    if (!threaded_) return;
    // Waits for a D-Bus call in progress on the Avahi thread; from then on this thread owns
    // every Avahi object.
    avahi_threaded_poll_stop(threaded_);
    if (client_) avahi_client_free(client_);  // frees every group, browser and resolver
    avahi_threaded_poll_free(threaded_);      // and every watch and time-out
    for (int fd : wakePipe_)
      if (fd >= 0) ::close(fd);
  }

  // Connects on the calling thread (the bus address is read now), then hands everything to the
  // Avahi thread.
  void start() {
    // If this fails, api_ stays null, and resolve checks that to fail lookups at once.
    threaded_ = avahi_threaded_poll_new();
    if (!threaded_ || ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      log_("Discovery unavailable: cannot start its thread \u2014 carrying on without discovery.");
      return;
    }
    api_ = avahi_threaded_poll_get(threaded_);
    // The wake watch is registered before the poll thread starts, so it is added from this thread
    // with nothing else touching the poll.
    api_->watch_new(api_, wakePipe_[0], AVAHI_WATCH_IN, &Impl::onWake, this);
    connect();
    avahi_threaded_poll_start(threaded_);
  }

  // ---- Called on the engine thread.

  std::shared_ptr<Ad> addAd(const std::string& name, const std::string& type, std::uint16_t port,
                            NameHandler onNameInUse) {
    auto ad = std::make_shared<Ad>();
    ad->name = name;
    ad->type = type;
    ad->port = port;
    ad->onNameInUse = std::move(onNameInUse);
    ad->impl = this;
    // The ad is returned at once and published later on the Avahi thread. A removeAd issued before
    // then queues behind this task, because tasks run in the order they were queued.
    onAvahiThread([this, ad] {
      ads_.push_back(ad);
      publish(*ad);
    });
    return ad;
  }

  void removeAd(const std::shared_ptr<Ad>& ad) {
    // Cleared here, synchronously, so callbacks already posted to the engine loop see it before
    // they run.
    ad->live = false;
    onAvahiThread([this, ad] {
      if (ad->group) avahi_entry_group_free(ad->group);  // withdraws the records
      ad->group = nullptr;
      std::erase(ads_, ad);
    });
  }

  std::shared_ptr<Watch> addWatch(const std::string& type, ResultsHandler onResults) {
    auto watch = std::make_shared<Watch>();
    watch->type = type;
    watch->onResults = std::move(onResults);
    watch->impl = this;
    onAvahiThread([this, watch] {
      watches_.push_back(watch);
      startBrowsing(*watch);
    });
    return watch;
  }

  void removeWatch(const std::shared_ptr<Watch>& watch) {
    watch->live = false;
    onAvahiThread([this, watch] {
      if (watch->browser) avahi_service_browser_free(watch->browser);
      watch->browser = nullptr;
      std::erase(watches_, watch);
    });
  }

  void resolve(const ServiceInstance& service, double timeout, ResolveCompletion completion) {
    auto lookup = std::make_shared<Lookup>();
    lookup->service = service;
    lookup->completion = std::move(completion);
    lookup->impl = this;
    if (!api_) {
      loop_.post([completion = std::move(lookup->completion)] { completion(std::nullopt); });
      return;
    }
    onAvahiThread([this, lookup, timeout] {
      lookups_.push_back(lookup);
      timeval when{};
      // The timeout is given in seconds and clamped at zero: 2.5 becomes 2500 ms, and a negative
      // value fires at the next poll.
      avahi_elapse_time(&when, static_cast<unsigned>(std::max(0.0, timeout) * 1000), 0);
      lookup->timeout = api_->timeout_new(api_, &when, &Impl::onLookupTimeout, lookup.get());
      if (running_)
        lookup->resolver = avahi_service_resolver_new(
            client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, lookup->service.name.c_str(),
            lookup->service.type.c_str(),
            lookup->service.domain.empty() ? nullptr : lookup->service.domain.c_str(),
            AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &Impl::onResolved, lookup.get());
      // Whether the daemon is not running or the resolver could not be made, the lookup ends here
      // and its completion receives nullopt on the engine loop.
      if (!lookup->resolver) finish(*lookup, false);
    });
  }

 private:
  // Only whether the value is `none` decides if noteOutage logs anything.
  enum class Outage { none, noBus, noDaemon, lost };

  // Runs fn on the Avahi thread: every call that waits for the daemon's answer happens there,
  // never on the engine's loop. Safe from any thread.
  void onAvahiThread(std::function<void()> fn) {
    {
      std::lock_guard lock(tasksMutex_);
      tasks_.push_back(std::move(fn));
    }
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto n = ::write(wakePipe_[1], &byte, 1);
  }

  // Every byte is drained, since several wake-ups may have piled up. The tasks are swapped out
  // under the lock and run without it, so a task may queue further tasks (as queueDelivery does);
  // those run on the next wake-up.
  static void onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    auto& self = *static_cast<Impl*>(userdata);
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(self.tasksMutex_);
      tasks.swap(self.tasks_);
    }
    for (auto& task : tasks)
      task();
  }

  // Runs fn on the engine's loop, unless this object is gone by then.
  template <class Fn>
  void onEngine(Fn fn) {
    // weak_from_this needs Impl to be owned by a shared_ptr already, which is why start runs after
    // construction.
    loop_.post([weak = weak_from_this(), fn = std::move(fn)]() mutable {
      if (auto self = weak.lock()) fn(*self);
    });
  }

  void say(std::string line) {
    onEngine([line = std::move(line)](Impl& self) { self.log_(line); });
  }

  // Logs the first line of an outage; the rest of it stays quiet.
  void noteOutage(Outage kind, const std::string& line) {
    // For example, a missing bus followed by a missing daemon logs only the first line; only the
    // running state resets the outage to `none` and logs the recovery.
    if (outage_ == Outage::none) say(line);
    outage_ = kind;
  }

  void connect() {
    int error = 0;
    // With AVAHI_CLIENT_NO_FAIL the client survives an absent daemon: it reports CONNECTING and
    // later RUNNING instead of failing.
    AvahiClient* c =
        avahi_client_new(api_, AVAHI_CLIENT_NO_FAIL, &Impl::onClientState, this, &error);
    if (!c) {
      noteOutage(Outage::noBus, "Discovery unavailable: cannot reach the D-Bus system bus (" +
                                    std::string(avahi_strerror(error)) +
                                    ") \u2014 carrying on without discovery until it is back.");
      timeval when{};
      avahi_elapse_time(&when, static_cast<unsigned>(kBusRetrySeconds * 1000), 0);
      // Any earlier retry is freed first, so at most one retry is pending.
      if (retry_) api_->timeout_free(retry_);
      retry_ = api_->timeout_new(api_, &when, &Impl::onRetry, this);
      return;
    }
    client_ = c;
  }

  static void onRetry(AvahiTimeout*, void* userdata) {
    auto& self = *static_cast<Impl*>(userdata);
    // The time-out is freed inside its own callback, and connect may then arm a fresh one in
    // retry_.
    self.api_->timeout_free(self.retry_);
    self.retry_ = nullptr;
    self.connect();
  }

  static void onClientState(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto& self = *static_cast<Impl*>(userdata);
    // publish and startBrowsing read client_ during the RUNNING case, which can happen in this
    // very first call.
    self.client_ = c;  // the first call comes from inside avahi_client_new()
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self.running_ = true;
        if (self.outage_ != Outage::none)
          self.say("Discovery resumed: the Avahi daemon is available again.");
        self.outage_ = Outage::none;
        // Every transition to running republishes all ads and restarts all watches; startBrowsing
        // skips a watch whose browser still exists.
        for (auto& ad : self.ads_)
          self.publish(*ad);
        for (auto& watch : self.watches_)
          self.startBrowsing(*watch);
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)establishing its host name; services are re-added once it runs.
        self.running_ = false;
        // Resetting withdraws the records but keeps the group, so the next publish takes its
        // reset-and-refill branch.
        for (auto& ad : self.ads_)
          if (ad->group) avahi_entry_group_reset(ad->group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        self.running_ = false;
        self.noteOutage(Outage::noDaemon,
                        "Discovery unavailable: the Avahi daemon is not running \u2014 carrying "
                        "on without discovery until it starts.");
        break;
      case AVAHI_CLIENT_FAILURE: {
        self.running_ = false;
        const int error = avahi_client_errno(c);
        self.noteOutage(Outage::lost, "Discovery lost: the Avahi daemon went away (" +
                                          std::string(avahi_strerror(error)) +
                                          ") \u2014 carrying on without discovery until it "
                                          "returns.");
        // A client cannot recover from failure; start a new one outside this callback.
        self.onAvahiThread([&self] { self.reconnect(); });
        break;
      }
    }
  }

  void reconnect() {
    // This is skipped unless the current client is still in failure, so a second queued reconnect,
    // or one whose client has already been replaced, does nothing.
    if (!client_ || avahi_client_get_state(client_) != AVAHI_CLIENT_FAILURE) return;
    // The pointers are only nulled, not freed: avahi_client_free below frees every object made on
    // the client.
    dropClientObjects();
    avahi_client_free(client_);
    client_ = nullptr;
    connect();
  }

  // Everything created on the failed client goes with it.
  void dropClientObjects() {
    for (auto& ad : ads_)
      ad->group = nullptr;
    for (auto& watch : watches_) {
      watch->browser = nullptr;
      // Owners are told that their instances vanished only when they had seen some.
      if (!watch->seen.empty()) {
        watch->seen.clear();
        queueDelivery(*watch);
      }
    }
    // The loop works on a copy, because finish erases the lookup from lookups_.
    for (auto& lookup : std::vector(lookups_)) {
      lookup->resolver = nullptr;
      lookup->records[0] = lookup->records[1] = nullptr;
      finish(*lookup, false);
    }
  }

  void publish(Ad& ad) {
    // An ad stays in ads_ while the client is not running and is published on the next transition
    // to running.
    if (!running_) return;
    if (!ad.group) {
      ad.group = avahi_entry_group_new(client_, &Impl::onGroupState, &ad);
      if (!ad.group) {
        say("Discovery: cannot advertise " + ad.name + ": " +
            avahi_strerror(avahi_client_errno(client_)));
        return;
      }
    } else {
      avahi_entry_group_reset(ad.group);
    }
    int result;
    while (true) {
      ad.current = ServiceInstanceName::afterCollisions(ad.name, ad.collisions);
      // No TXT record: the trailing null ends an empty list.
      result = avahi_entry_group_add_service(ad.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             static_cast<AvahiPublishFlags>(0), ad.current.c_str(),
                                             ad.type.c_str(), nullptr, nullptr, ad.port, nullptr);
      // A collision on adding moves to the next suffix (collisions 0, then 1, then 2); after
      // kMaxCollisions tries the collision error is kept and logged below.
      if (result != AVAHI_ERR_COLLISION || ad.collisions >= kMaxCollisions) break;
      ++ad.collisions;
    }
    // The group is committed only when the add succeeded; any negative result is logged with the
    // name last tried.
    if (result >= 0) result = avahi_entry_group_commit(ad.group);
    if (result < 0)
      say("Discovery: cannot advertise " + ad.current + ": " + avahi_strerror(result));
  }

  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto& ad = *static_cast<Ad*>(userdata);
    auto& self = *ad.impl;
    if (!ad.group) ad.group = group;  // the first call comes from inside avahi_entry_group_new()
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        // The search confirms that the ad is still listed and yields the shared_ptr that keeps it
        // alive inside the posted closure.
        auto it = std::find_if(self.ads_.begin(), self.ads_.end(),
                               [&](const auto& a) { return a.get() == &ad; });
        if (it == self.ads_.end() || !ad.onNameInUse) break;
        // Only while the advertisement still exists.
        self.onEngine([a = *it, name = ad.current](Impl&) {
          if (a->live) a->onNameInUse(name);
        });
        break;
      }
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host probed the name first: take the next free suffix.
        ++ad.collisions;
        self.publish(ad);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self.say("Discovery: advertising " + ad.current + " failed: " +
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void startBrowsing(Watch& watch) {
    if (!running_ || watch.browser) return;
    // A null domain browses the default domain.
    watch.browser = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, watch.type.c_str(), nullptr,
        static_cast<AvahiLookupFlags>(0), &Impl::onBrowse, &watch);
    if (!watch.browser)
      say("Discovery: cannot browse " + watch.type + ": " +
          avahi_strerror(avahi_client_errno(client_)));
  }

  static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto& watch = *static_cast<Watch*>(userdata);
    auto& self = *watch.impl;
    switch (event) {
      case AVAHI_BROWSER_NEW:
        watch.seen[{name, type, domain}].insert({interface, protocol});
        self.queueDelivery(watch);
        break;
      case AVAHI_BROWSER_REMOVE: {
        auto it = watch.seen.find({name, type, domain});
        if (it == watch.seen.end()) break;
        it->second.erase({interface, protocol});
        if (it->second.empty()) watch.seen.erase(it);
        self.queueDelivery(watch);
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        // A lost daemon is handled by the client; anything else is logged.
        if (self.running_)
          self.say("Discovery: browsing " + watch.type +
                   " failed: " + avahi_strerror(avahi_client_errno(self.client_)));
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
  }

  // Changes that arrive together reach the browser's owner as one result set, built here so
  // that the engine's loop only receives it.
  void queueDelivery(Watch& watch) {
    if (watch.deliveryQueued) return;
    watch.deliveryQueued = true;
    // The watch is captured by reference and looked up again before use, so a watch removed in the
    // meantime is skipped.
    onAvahiThread([this, &watch] {
      auto it = std::find_if(watches_.begin(), watches_.end(),
                             [&](const auto& w) { return w.get() == &watch; });
      if (it == watches_.end()) return;
      auto keep = *it;
      // The flag is cleared before the results are built, so changes that arrive later queue a
      // fresh delivery.
      keep->deliveryQueued = false;
      std::vector<Result> results;
      for (const auto& [service, where] : keep->seen) {
        std::set<std::string> names;
        // Protocols are dropped and names are deduplicated and sorted: an instance on eth0 over
        // IPv4 and IPv6 yields a single "eth0"; unknown indexes contribute nothing.
        for (const auto& [index, protocol] : where)
          if (auto n = interfaceName(index); !n.empty()) names.insert(n);
        results.push_back({service, {names.begin(), names.end()}});
      }
      onEngine([keep, results = std::move(results)](Impl&) {
        if (keep->live) keep->onResults(results);
      });
    });
  }

  static void onLookupTimeout(AvahiTimeout*, void* userdata) {
    auto& lookup = *static_cast<Lookup*>(userdata);
    // Addresses gathered so far are still worth dialling; without an answer there is none.
    lookup.impl->finish(lookup, lookup.answered);
  }

  static void onResolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char* hostName, const AvahiAddress* address, std::uint16_t port,
                         AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto& lookup = *static_cast<Lookup*>(userdata);
    auto& self = *lookup.impl;
    if (lookup.done) return;
    // The resolver is freed at its first event, success or not, so only one event is ever handled.
    avahi_service_resolver_free(lookup.resolver);
    lookup.resolver = nullptr;
    if (event != AVAHI_RESOLVER_FOUND || !hostName) {
      self.finish(lookup, false);
      return;
    }
    lookup.answered = true;
    lookup.port = port;  // already in host byte order
    if (address) {
      if (address->proto == AVAHI_PROTO_INET)
        self.addAddress(lookup, AF_INET, &address->data.ipv4.address, interface);
      else if (address->proto == AVAHI_PROTO_INET6)
        self.addAddress(lookup, AF_INET6, address->data.ipv6.address, interface);
    }
    // The resolver reports one address; the host's other address records are in the cache by
    // now, so ask for all of them.
    const std::uint16_t types[2] = {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA};
    for (int i = 0; i < 2; ++i) {
      lookup.records[i] = avahi_record_browser_new(
          self.client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, hostName, AVAHI_DNS_CLASS_IN, types[i],
          static_cast<AvahiLookupFlags>(0), &Impl::onRecord, &lookup);
      // A browser that could not be created counts as settled, so finish does not wait on it.
      lookup.settled[i] = lookup.records[i] == nullptr;
    }
    // If neither browser exists, the lookup ends with the resolver's address alone.
    if (lookup.settled[0] && lookup.settled[1]) self.finish(lookup, true);
  }

  static void onRecord(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol,
                       AvahiBrowserEvent event, const char*, std::uint16_t, std::uint16_t type,
                       const void* data, std::size_t size, AvahiLookupResultFlags, void* userdata) {
    auto& lookup = *static_cast<Lookup*>(userdata);
    auto& self = *lookup.impl;
    if (lookup.done) return;
    // Any browser other than records[0] is taken as the AAAA one.
    const int which = browser == lookup.records[0] ? 0 : 1;
    switch (event) {
      case AVAHI_BROWSER_NEW:
        // The size checks make sure the data holds a complete address before it is formatted.
        if (type == AVAHI_DNS_TYPE_A && size == 4)
          self.addAddress(lookup, AF_INET, data, interface);
        else if (type == AVAHI_DNS_TYPE_AAAA && size == 16)
          self.addAddress(lookup, AF_INET6, data, interface);
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        lookup.settled[which] = true;
        // The lookup finishes once both browsers have settled, unless the time-out has ended it
        // earlier.
        if (lookup.settled[0] && lookup.settled[1]) self.finish(lookup, true);
        break;
      case AVAHI_BROWSER_REMOVE:
        break;
    }
  }

  void addAddress(Lookup& lookup, int family, const void* bytes, AvahiIfIndex interface) {
    auto text = addressText(family, bytes, interface);
    // Text is deduplicated, so the resolver's address and the same A or AAAA record appear once.
    if (!text.empty() &&
        std::find(lookup.addresses.begin(), lookup.addresses.end(), text) == lookup.addresses.end())
      lookup.addresses.push_back(std::move(text));
  }

  // Ends a lookup once: frees what it still holds and hands the answer to its owner.
  void finish(Lookup& lookup, bool withAddresses) {
    if (lookup.done) return;
    lookup.done = true;
    if (lookup.timeout) api_->timeout_free(lookup.timeout);
    lookup.timeout = nullptr;
    if (lookup.resolver) avahi_service_resolver_free(lookup.resolver);
    for (auto& r : lookup.records)
      if (r) avahi_record_browser_free(r);
    lookup.resolver = nullptr;
    lookup.records[0] = lookup.records[1] = nullptr;

    std::optional<Resolution> answer;
    // A lookup that was answered but gathered no address still ends with nullopt.
    if (withAddresses && !lookup.addresses.empty())
      answer = Resolution{lookup.addresses, lookup.port};
    auto it = std::find_if(lookups_.begin(), lookups_.end(),
                           [&](const auto& l) { return l.get() == &lookup; });
    // Only lookups still listed deliver. The completion is moved into the posted closure before
    // the erase, because the erase may free the Lookup that holds it.
    if (it == lookups_.end()) return;
    loop_.post([completion = std::move(lookup.completion), answer] { completion(answer); });
    lookups_.erase(it);  // may destroy `lookup`
  }

  EventLoop& loop_;
  Log log_;  // called on the engine thread only
  AvahiThreadedPoll* threaded_ = nullptr;
  const AvahiPoll* api_ = nullptr;
  // The self-pipe: the read end is watched on the Avahi thread and the write end is used by
  // onAvahiThread from any thread. It is non-blocking, so a full pipe never stalls a caller and
  // the drain loop in onWake ends.
  int wakePipe_[2] = {-1, -1};
  std::mutex tasksMutex_;
  // Guarded by tasksMutex_; this is the only state written from both threads.
  std::vector<std::function<void()>> tasks_;
  // The Avahi thread's own, once it runs.
  AvahiClient* client_ = nullptr;
  // True only from RUNNING until the next other state; it gates publishing, browsing and resolver
  // creation.
  bool running_ = false;
  Outage outage_ = Outage::none;
  AvahiTimeout* retry_ = nullptr;
  std::vector<std::shared_ptr<Ad>> ads_;
  std::vector<std::shared_ptr<Watch>> watches_;
  std::vector<std::shared_ptr<Lookup>> lookups_;
};

namespace {

// Base is the public handle type, and `remove` is the Impl member that withdraws the given state
// on the Avahi thread.
template <class Base, class State,
          void (AvahiDiscovery::Impl::*remove)(const std::shared_ptr<State>&)>
class Handle final : public Base {
 public:
  Handle(std::weak_ptr<AvahiDiscovery::Impl> impl, std::shared_ptr<State> state)
      : impl_(std::move(impl)), state_(std::move(state)) {}
  ~Handle() override { cancel(); }
  void cancel() override {
    // Exchanging with null makes cancel idempotent: the destructor after an explicit cancel finds
    // nothing to remove.
    auto state = std::exchange(state_, nullptr);
    // If Impl is already gone, every Avahi object went with it and there is nothing to withdraw.
    if (auto impl = impl_.lock(); impl && state) ((*impl).*remove)(state);
  }

 private:
  std::weak_ptr<AvahiDiscovery::Impl> impl_;
  std::shared_ptr<State> state_;
};

}  // namespace

AvahiDiscovery::AvahiDiscovery(EventLoop& loop, Log log)
    : impl_(std::make_shared<Impl>(loop, std::move(log))) {
  // start runs only once impl_ owns the object, because connect may log through onEngine, which
  // needs weak_from_this.
  impl_->start();
}

// Handles and posted closures hold only weak pointers, so releasing impl_ here normally destroys
// Impl, stopping and freeing the Avahi thread and its objects.
AvahiDiscovery::~AvahiDiscovery() = default;

std::shared_ptr<Advertisement> AvahiDiscovery::advertise(const std::string& name,
                                                         const std::string& type,
                                                         std::uint16_t port,
                                                         NameHandler onNameInUse) {
  // The handle keeps the Ad alive and Impl only weakly, so it may outlive this object.
  return std::make_shared<Handle<Advertisement, Impl::Ad, &Impl::removeAd>>(
      impl_, impl_->addAd(name, type, port, std::move(onNameInUse)));
}

std::shared_ptr<Browser> AvahiDiscovery::browse(const std::string& type, ResultsHandler onResults) {
  return std::make_shared<Handle<Browser, Impl::Watch, &Impl::removeWatch>>(
      impl_, impl_->addWatch(type, std::move(onResults)));
}

void AvahiDiscovery::resolve(const ServiceInstance& service, double timeoutSeconds,
                             ResolveCompletion completion) {
  // The timeout is passed on unchanged; Impl clamps negative values to zero.
  impl_->resolve(service, timeoutSeconds, std::move(completion));
}

}  // namespace lumivane::linux_platform
