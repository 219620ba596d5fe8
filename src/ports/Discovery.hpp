#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivane {

// One advertised service instance.
struct ServiceInstance {
  std::string name;    // as advertised, collision suffix included
  std::string type;    // such as "_lumivane-v1._tcp"
  std::string domain;  // empty means "local"

  // The text form shown for a discovered peer: "name._type._tcp.local."
  std::string description() const {
    return name + "." + type + "." + (domain.empty() ? std::string("local") : domain) + ".";
  }
  friend auto operator<=>(const ServiceInstance&, const ServiceInstance&) = default;
};

// A running advertisement. Ends on cancel() or when the last handle is dropped.
class Advertisement {
 public:
  virtual ~Advertisement() = default;
  virtual void cancel() = 0;
};

// A running browse. Ends on cancel() or when the last handle is dropped; no results are
// delivered after either.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual void cancel() = 0;
};

// Multicast DNS service discovery. Every callback runs on the event loop's thread, never
// inside the call that asked for it.
class Discovery {
 public:
  struct Result {
    ServiceInstance service;
    // Names of the interfaces it was seen on, sorted; an interface that could not be named is
    // an empty name (which no allow-list admits), and an empty list means nothing is known.
    std::vector<std::string> interfaces;
    friend bool operator==(const Result&, const Result&) = default;
  };

  struct Resolution {
    // IPv4 in dotted form; IPv6 in colon form, with "%" and the interface name when the
    // address is only meaningful on one link.
    std::vector<std::string> addresses;
    std::uint16_t port = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
  };

  using NameHandler = std::function<void(const std::string& nameInUse)>;
  using ResultsHandler = std::function<void(const std::vector<Result>& results)>;
  using ResolveCompletion = std::function<void(std::optional<Resolution>)>;

  virtual ~Discovery() = default;

  // Advertises `name` of `type` on `port` in the default domain, with no TXT record. When
  // another instance holds the name it re-registers as name + " (2)", " (3)", ...;
  // `onNameInUse` hears each name once it is established.
  virtual std::shared_ptr<Advertisement> advertise(const std::string& name, const std::string& type,
                                                   std::uint16_t port, NameHandler onNameInUse) = 0;

  // Browses the default domain for `type`; `onResults` receives the whole current set each
  // time it changes.
  virtual std::shared_ptr<Browser> browse(const std::string& type, ResultsHandler onResults) = 0;

  // Looks up one instance's addresses and port. `completion` runs exactly once: with the
  // resolution, or with nothing on failure or after `timeoutSeconds`.
  virtual void resolve(const ServiceInstance& service, double timeoutSeconds,
                       ResolveCompletion completion) = 0;
};

}  // namespace lumivane
