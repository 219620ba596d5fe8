#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/UpdateApplier.hpp"
#include "app/UpdateDialogs.hpp"
#include "ports/EventLoop.hpp"
#include "ports/UpdateFeed.hpp"

namespace lumivane::app {

// Keeps the program up to date: a daily check of the maker's manifest and one whenever the
// user asks, an offer that waits until no sharing session is active, and a signed download
// installed beside the running version. All of it runs on the event loop's thread.
class UpdateChecker {
 public:
  static constexpr double kFirstCheckDelay = 30;
  static constexpr double kCheckInterval = 86400;
  static constexpr double kRetryInterval = 60;
  static constexpr double kRequestTimeout = 60;
  static constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
  static constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kMaxSignatureBytes = 4096;
  // Used when the settings name no other manifest address.
  static constexpr const char* kDefaultManifestAddress =
      "https://updates.brindlecote.example/lumivane/appcast.json";

  struct Offer {
    std::string version;
    std::string url;
    std::optional<std::string> notes;
    // Given by the manifest; otherwise fetched from `signatureUrl`, or from beside the archive.
    std::optional<std::string> signature;
    std::optional<std::string> signatureUrl;
  };

  UpdateChecker(EventLoop& loop, UpdateFeed& feed, UpdateDialogs& dialogs, UpdateApplier& applier,
                std::string runningVersion, std::string manifestAddress);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // The busy test: true while a sharing session is active. Set before start().
  std::function<bool()> isBusy = [] { return false; };

  // Schedules the automatic checks: the first shortly after launch, then daily.
  void start();
  // One check; `interactive` means the user asked, so the outcome is always shown.
  void check(bool interactive);

  bool isChecking() const { return checking_; }
  const std::optional<Offer>& deferredOffer() const { return deferredOffer_; }

 private:
  void checked(bool interactive, const UpdateFeed::Response& response);
  void offerWhenIdle();
  void scheduleRetry();
  void offer(const Offer& offer);
  void download(const Offer& offer);
  void downloaded(const Offer& offer, const std::string& archive,
                  const UpdateFeed::Response& signature);
  // Wraps work for a callback so that it does nothing once the checker is gone.
  std::function<void()> weakly(std::function<void()> fn);
  template <class Arg>
  std::function<void(Arg)> weakly(std::function<void(Arg)> fn);

  EventLoop& loop_;
  UpdateFeed& feed_;
  UpdateDialogs& dialogs_;
  UpdateApplier& applier_;
  const std::string runningVersion_;
  const std::string manifestAddress_;

  Timer timer_;
  bool checking_ = false;
  std::optional<Offer> deferredOffer_;
  Timer retryTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumivane::app
