/*
 * Drives the update flow on the event loop. A manifest fetch leads to a decoded version compared
 * against the running one. A newer version becomes a deferred offer, shown once isBusy() is false
 * and otherwise retried every minute. Accepting it downloads the archive, then the signature
 * unless the manifest carried it, and hands both to the applier, which relaunches on success.
 * Every callback goes through weakly(), so none runs after the checker is destroyed.
 */
#include "app/UpdateChecker.hpp"

#include "core/update/UpdateManifest.hpp"
#include "core/update/UpdateVersion.hpp"

namespace lumivane::app {

namespace {

constexpr const char* kCheckFailed = "Could not check for updates";
constexpr const char* kUnreadable = "The update information was unreadable.";
constexpr const char* kIncomplete = "The update information was incomplete.";
constexpr const char* kUpdateFailed = "Update failed";
constexpr const char* kNotDownloaded = "Could not download the update.";

std::string orDefault(const std::string& text, const char* fallback) {
  return text.empty() ? fallback : text;
}

}  // namespace

UpdateChecker::UpdateChecker(EventLoop& loop, UpdateFeed& feed, UpdateDialogs& dialogs,
                             UpdateApplier& applier, std::string runningVersion,
                             std::string manifestAddress)
    : loop_(loop),
      feed_(feed),
      dialogs_(dialogs),
      applier_(applier),
      runningVersion_(runningVersion.empty() ? "0" : std::move(runningVersion)),
      manifestAddress_(std::move(manifestAddress)) {}

UpdateChecker::~UpdateChecker() {
  timer_.cancel();
  retryTimer_.cancel();
}

std::function<void()> UpdateChecker::weakly(std::function<void()> fn) {
  // Only the checker owns `alive_`; once it is destroyed, lock() fails and `fn`, which captures
  // `this`, is skipped.
  return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    if (alive.lock()) fn();
  };
}

template <class Arg>
std::function<void(Arg)> UpdateChecker::weakly(std::function<void(Arg)> fn) {
  return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)](Arg arg) {
    if (alive.lock()) fn(std::move(arg));
  };
}

void UpdateChecker::start() {
  // One check 30 s after start; the repeating check every 86400 s is the only timer kept.
  loop_.after(kFirstCheckDelay, weakly([this] { check(false); }));
  timer_ = loop_.every(kCheckInterval, weakly([this] { check(false); }));
}

void UpdateChecker::check(bool interactive) {
  // One request at a time; a user's check made meanwhile is dropped without a dialog.
  if (checking_) return;
  // Cleared only in checked(), which is why the invalid-address case below also goes through
  // checked().
  checking_ = true;
  if (!isValidAddress(manifestAddress_, true)) {
    checked(interactive, {std::nullopt, "The update address \"" + manifestAddress_ +
                                            "\" is not a valid address."});
    return;
  }
  feed_.fetch(
      {manifestAddress_, kRequestTimeout, kMaxManifestBytes, true, true},
      weakly(std::function<void(UpdateFeed::Response)>(
          [this, interactive](UpdateFeed::Response response) { checked(interactive, response); })));
}

void UpdateChecker::checked(bool interactive, const UpdateFeed::Response& response) {
  // Reset first, so every early return below still allows the next check.
  checking_ = false;
  if (!response.body) {
    // Automatic checks fail silently; a user's check shows the error, or the fallback text when
    // the error is empty.
    if (interactive) dialogs_.alert(kCheckFailed, orDefault(response.error, kUnreadable));
    return;
  }
  // The status code is not looked at: an error page fails to decode.
  auto manifest = UpdateManifest::decode(*response.body);
  if (!manifest) {
    if (interactive) dialogs_.alert(kCheckFailed, kUnreadable);
    return;
  }
  auto version = manifest->offeredVersion();
  auto url = manifest->offeredUrl();
  if (!version || !url) {
    if (interactive) dialogs_.alert(kCheckFailed, kIncomplete);
    return;
  }
  // An equal or older manifest version is reported only to a user's check; a newer one replaces
  // any offer still waiting.
  if (isNewerVersion(*version, runningVersion_)) {
    deferredOffer_ = Offer{*version, *url, manifest->notes, manifest->offeredSignature(),
                           manifest->offeredSignatureUrl()};
    offerWhenIdle();
    return;
  }
  if (interactive)
    dialogs_.alert("Lumivane is up to date", "Version " + runningVersion_ + " is the latest.");
}

void UpdateChecker::offerWhenIdle() {
  if (!deferredOffer_) return;
  if (isBusy()) {
    scheduleRetry();
    return;
  }
  // The timer is reset as well as cancelled, so that scheduleRetry() sees no timer and can start a
  // new one later.
  retryTimer_.cancel();
  retryTimer_ = Timer();
  // Taken out before the dialog, so the same offer is not pending while it is shown.
  Offer pending = std::move(*deferredOffer_);
  deferredOffer_.reset();
  offer(pending);
}

void UpdateChecker::scheduleRetry() {
  // At most one retry timer at a time.
  if (retryTimer_) return;
  retryTimer_ = loop_.every(kRetryInterval, weakly([this] { offerWhenIdle(); }));
}

void UpdateChecker::offer(const Offer& offer) {
  const std::string title = "Lumivane " + offer.version + " is available";
  std::string text = "You have " + runningVersion_ + ".";
  if (!applier_.canInstall()) {
    // The package manager installed this copy and updates it.
    dialogs_.alert(title, text + " Install it with your package manager.");
    return;
  }
  if (offer.notes && !offer.notes->empty()) text += "\n\n" + *offer.notes;
  if (dialogs_.offer(title, text)) download(offer);
}

void UpdateChecker::download(const Offer& offer) {
  // The archive is capped at 256 MiB.
  feed_.fetch(
      {offer.url, kRequestTimeout, kMaxArchiveBytes, false},
      weakly(std::function<void(UpdateFeed::Response)>([this, offer](UpdateFeed::Response archive) {
        if (!archive.body) {
          // An error page is not an archive: it is never handed to the signature check.
          dialogs_.alert(kUpdateFailed, archive.httpStatus != 0
                                            ? std::string(kNotDownloaded) + " " + archive.error
                                            : orDefault(archive.error, kNotDownloaded));
          return;
        }
        if (offer.signature) {
          // A signature from the manifest is passed as a response carrying only a body.
          downloaded(offer, *archive.body, {offer.signature, ""});
          return;
        }
        // Without one in the manifest, the signature lies where it says, or beside the archive.
        feed_.fetch(
            {offer.signatureUrl.value_or(offer.url + ".sig"), kRequestTimeout, kMaxSignatureBytes,
             false},
            weakly(std::function<void(UpdateFeed::Response)>(
                [this, offer, body = std::move(*archive.body)](UpdateFeed::Response signature) {
                  downloaded(offer, body, signature);
                })));
      })));
}

void UpdateChecker::downloaded(const Offer& offer, const std::string& archive,
                               const UpdateFeed::Response& signature) {
  if (!signature.body) {
    std::string text = "The update's signature could not be downloaded.";
    if (signature.httpStatus != 0) text += " " + signature.error;
    dialogs_.alert(kUpdateFailed, text);
    return;
  }
  // The applier checks the signature. A non-empty result is the failure shown to the user, and
  // relaunch() happens only on success.
  const std::string failure = applier_.install(archive, *signature.body, offer.version);
  if (!failure.empty()) {
    dialogs_.alert(kUpdateFailed, failure);
    return;
  }
  applier_.relaunch();
}

}  // namespace lumivane::app
