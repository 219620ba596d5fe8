#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumivane {

// HTTP GET for the updater: the manifest, the archive and its signature. Real adapter over
// Qt Network; tests script the answers.
class UpdateFeed {
 public:
  struct Request {
    std::string address;
    double timeoutSeconds = 60;
    // A body longer than this fails the request.
    std::uint64_t maxBytes = 0;
    // Fetch afresh, never from a local cache (the manifest).
    bool ignoreCache = false;
  };
  struct Response {
    // Absent when the transfer failed; an error page is a body like any other.
    std::optional<std::string> body;
    // The transport error's description, when there is one.
    std::string error;
  };

  virtual ~UpdateFeed() = default;
  // `done` runs on the event loop's thread.
  virtual void fetch(const Request& request, std::function<void(Response)> done) = 0;
};

}  // namespace lumivane
