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
    // Hand on the body of an HTTP error status like any other (the manifest, where an error
    // page fails to decode); otherwise such an answer is a failed download.
    bool acceptErrorPages = false;
  };
  struct Response {
    // Absent when the transfer failed, or on an error page that was not accepted.
    std::optional<std::string> body;
    // The transport error's description, when there is one.
    std::string error;
    // The HTTP status of an error page that was not accepted; 0 otherwise.
    int httpStatus = 0;
  };

  virtual ~UpdateFeed() = default;
  // `done` runs on the event loop's thread.
  virtual void fetch(const Request& request, std::function<void(Response)> done) = 0;
};

}  // namespace lumivane
