/*
 * Tests UpdateChecker on a simulated loop with fakes: a feed whose requests the test answers by
 * hand, dialogs that record what was shown and accept or decline offers, and an applier that
 * records installs and relaunches. Time moves only through loop.advance, so schedules are checked
 * to the millisecond. A check fetches the manifest, compares its version with the running one, and
 * then reports, offers or defers. An accepted offer downloads the archive and signature, then
 * installs and relaunches. isBusy lets a test hold offers back while a session is active.
 */
#include "app/UpdateChecker.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/UpdateFakes.hpp"
#include "platform/sim/SimEventLoop.hpp"

namespace lumivane::app {
namespace {

const std::string kManifestAddress = "https://updates.test/lumivane/appcast.json";
const std::string kArchive = "https://updates.test/lumivane/Lumivane-1.5.0.tar.gz";

// The notes field appears only when given: manifest("1.4.1", "Fixes.") gives version, url and
// notes, and manifest("1.4.0") gives version and url.
std::string manifest(const std::string& version, const std::string& notes = "") {
  return R"({"version":")" + version + R"(","url":")" + kArchive + R"(")" +
         (notes.empty() ? "" : R"(,"notes":")" + notes + R"(")") + "}";
}

class UpdateCheckerTest : public ::testing::Test {
 protected:
  sim::SimEventLoop loop;
  ScriptedFeed feed;
  RecordingDialogs dialogs;
  FakeApplier applier;
  bool busy = false;
  // Declared after the fixture members it uses, so loop, feed, dialogs, applier and busy already
  // exist when make runs.
  std::unique_ptr<UpdateChecker> checker = make("1.4.0", kManifestAddress);

  std::unique_ptr<UpdateChecker> make(const std::string& running, const std::string& address) {
    auto c = std::make_unique<UpdateChecker>(loop, feed, dialogs, applier, running, address);
    // The checker asks the fixture's busy flag whether an offer must wait.
    c->isBusy = [this] { return busy; };
    return c;
  }
  using Shown = std::vector<std::string>;
};

// The second check comes kCheckInterval after start(), not after the first check: the advances up
// to it add up to kFirstCheckDelay + (kCheckInterval - kFirstCheckDelay - 0.001) + 0.001 =
// kCheckInterval.
TEST_F(UpdateCheckerTest, ChecksHalfAMinuteAfterStartThenDaily) {
  checker->start();
  loop.advance(UpdateChecker::kFirstCheckDelay - 0.001);
  EXPECT_EQ(feed.made, 0);
  loop.advance(0.001);
  ASSERT_EQ(feed.made, 1);
  // answerBody returns the request it answered, so its fields can be checked.
  auto request = feed.answerBody(manifest("1.4.0"));
  EXPECT_EQ(request.address, kManifestAddress);
  EXPECT_TRUE(request.ignoreCache);
  EXPECT_TRUE(request.acceptErrorPages) << "an error page fails to decode instead";
  EXPECT_EQ(request.timeoutSeconds, 60);

  loop.advance(UpdateChecker::kCheckInterval - UpdateChecker::kFirstCheckDelay - 0.001);
  EXPECT_EQ(feed.made, 1);
  loop.advance(0.001);
  EXPECT_EQ(feed.made, 2);
  feed.answerBody(manifest("1.4.0"));
  loop.advance(UpdateChecker::kCheckInterval);
  EXPECT_EQ(feed.made, 3);
  EXPECT_TRUE(dialogs.shown.empty()) << "automatic checks that find nothing stay silent";
}

// Every case runs as a user's check, which shows the outcome, and as an automatic one, which shows
// only offers. Version "1.4", "1.4.0-beta9" and "1.3.9" are all reported as up to date against
// 1.4.0. A numeric version or a bad url is unreadable, and a missing url is incomplete.
TEST_F(UpdateCheckerTest, AUserCheckShowsEveryOutcomeAndAnAutomaticOneOnlyAnOffer) {
  struct Case {
    UpdateFeed::Response response;
    std::string shown;
  } cases[] = {
      {{std::nullopt, "The request timed out."},
       "Could not check for updates / The request timed out."},
      {{std::nullopt, ""}, "Could not check for updates / The update information was unreadable."},
      {{"<html>404 Not Found</html>", ""},
       "Could not check for updates / The update information was unreadable."},
      {{R"({"version":1.5,"url":")" + kArchive + R"("})", ""},
       "Could not check for updates / The update information was unreadable."},
      {{R"({"version":"1.5","url":"not an address"})", ""},
       "Could not check for updates / The update information was unreadable."},
      {{R"({"url":")" + kArchive + R"("})", ""},
       "Could not check for updates / The update information was incomplete."},
      {{R"({"version":"1.5","linux":{"version":"1.6"}})", ""},
       "Could not check for updates / The update information was incomplete."},
      {{manifest("1.4.0"), ""}, "Lumivane is up to date / Version 1.4.0 is the latest."},
      {{manifest("1.4"), ""}, "Lumivane is up to date / Version 1.4.0 is the latest."},
      {{manifest("1.4.0-beta9"), ""}, "Lumivane is up to date / Version 1.4.0 is the latest."},
      {{manifest("1.3.9"), ""}, "Lumivane is up to date / Version 1.4.0 is the latest."},
      {{manifest("1.4.1", "Fixes."), ""},
       "offer: Lumivane 1.4.1 is available / You have 1.4.0.\n\nFixes."},
  };
  for (bool interactive : {true, false}) {
    for (const auto& c : cases) {
      dialogs.shown.clear();
      checker->check(interactive);
      feed.answer(c.response);
      const bool offered = c.shown.starts_with("offer:");
      // A user's check expects exactly its dialog; an automatic one expects it only for offers and
      // otherwise nothing.
      EXPECT_EQ(dialogs.shown, interactive || offered ? Shown{c.shown} : Shown{})
          << c.shown << (interactive ? " (user)" : " (automatic)");
      // Each outcome must end the check, or the next case's check would be dropped.
      EXPECT_FALSE(checker->isChecking());
    }
  }
}

// The second check arrives while the first is still waiting for its answer, so it sends no request
// and shows nothing, even though it is the user's.
TEST_F(UpdateCheckerTest, ACheckWhileOneIsInFlightIsDropped) {
  checker->check(false);
  checker->check(true);
  EXPECT_EQ(feed.made, 1);
  feed.answerBody(manifest("1.4.0"));
  EXPECT_TRUE(dialogs.shown.empty()) << "the user's check was dropped without a dialog";
  checker->check(true);
  EXPECT_EQ(feed.made, 2);
}

// Requests go in order: manifest, archive, then signature at the archive address plus ".sig". The
// fake records each install as archive|signature|version.
TEST_F(UpdateCheckerTest, AcceptingDownloadsTheArchiveAndItsSignatureInstallsAndRelaunches) {
  dialogs.accept = true;
  checker->check(false);
  feed.answerBody(manifest("1.5.0"));
  EXPECT_EQ(dialogs.shown, Shown{"offer: Lumivane 1.5.0 is available / You have 1.4.0."});

  auto archive = feed.answerBody("ARCHIVE");
  EXPECT_EQ(archive.address, kArchive);
  // The archive request is capped at kMaxArchiveBytes and refuses error pages, so a 404 body never
  // reaches install.
  EXPECT_EQ(archive.maxBytes, UpdateChecker::kMaxArchiveBytes);
  EXPECT_EQ(archive.timeoutSeconds, 60);
  EXPECT_FALSE(archive.acceptErrorPages);
  auto signature = feed.answerBody("SIGNATURE");
  EXPECT_EQ(signature.address, kArchive + ".sig");
  EXPECT_FALSE(signature.acceptErrorPages);
  EXPECT_EQ(applier.installs, Shown{"ARCHIVE|SIGNATURE|1.5.0"});
  EXPECT_EQ(applier.relaunches, 1);
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

// signatureUrl replaces the default address formed from the archive address plus ".sig".
TEST_F(UpdateCheckerTest, ASignatureAddressInTheManifestIsWhereTheSignatureIsFetched) {
  dialogs.accept = true;
  checker->check(false);
  feed.answerBody(R"({"version":"1.5.0","url":")" + kArchive +
                  R"(","signatureUrl":"https://sigs.e.test/1.5.0.sig"})");
  feed.answerBody("ARCHIVE");
  auto signature = feed.answerBody("SIGNATURE");
  EXPECT_EQ(signature.address, "https://sigs.e.test/1.5.0.sig");
  EXPECT_EQ(applier.installs, Shown{"ARCHIVE|SIGNATURE|1.5.0"});
}

// An inline signature in the linux section goes to install unchanged, and nothing more is fetched.
TEST_F(UpdateCheckerTest, ASignatureInTheManifestIsUsedAsItIs) {
  dialogs.accept = true;
  checker->check(false);
  feed.answerBody(R"({"version":"1.5.0","url":")" + kArchive +
                  R"(","linux":{"signature":"U0lH"}})");
  feed.answerBody("ARCHIVE");
  EXPECT_TRUE(feed.pending.empty()) << "no signature fetched";
  EXPECT_EQ(applier.installs, Shown{"ARCHIVE|U0lH|1.5.0"});
  EXPECT_EQ(applier.relaunches, 1);
}

// After the manifest, each case feeds its download answers. The second dialog must be the failure,
// and no request may be left pending. A 404 status adds the server's reason to the generic text,
// while an empty error shows the generic text alone.
TEST_F(UpdateCheckerTest, AFailedDownloadOrInstallIsReportedAndNothingRelaunches) {
  struct Case {
    std::vector<UpdateFeed::Response> responses;
    std::string installFailure;
    std::string shown;
  } cases[] = {
      {{{std::nullopt, "The connection was lost."}},
       "",
       "Update failed / The connection was lost."},
      {{{std::nullopt, ""}}, "", "Update failed / Could not download the update."},
      {{{"ARCHIVE", ""}, {std::nullopt, "Not found"}},
       "",
       "Update failed / The update's signature could not be downloaded."},
      {{{std::nullopt, "The server answered 404 Not Found.", 404}},
       "",
       "Update failed / Could not download the update. The server answered 404 Not Found."},
      {{{"ARCHIVE", ""}, {std::nullopt, "The server answered 404 Not Found.", 404}},
       "",
       "Update failed / The update's signature could not be downloaded. The server answered 404 "
       "Not Found."},
      {{{"ARCHIVE", ""}, {"SIGNATURE", ""}},
       "The update was not signed by Brindlecote Software.",
       "Update failed / The update was not signed by Brindlecote Software."},
  };
  dialogs.accept = true;
  for (const auto& c : cases) {
    dialogs.shown.clear();
    // A non-empty failure makes the fake install return it as its error.
    applier.failure = c.installFailure;
    checker->check(false);
    feed.answerBody(manifest("1.5.0"));
    for (const auto& response : c.responses)
      feed.answer(response);
    ASSERT_EQ(dialogs.shown.size(), 2u) << c.shown;
    EXPECT_EQ(dialogs.shown[1], c.shown);
    EXPECT_TRUE(feed.pending.empty()) << c.shown;
  }
  EXPECT_EQ(applier.relaunches, 0);
}

// With accept left false, the offer is declined: nothing is downloaded, and the next check offers
// again.
TEST_F(UpdateCheckerTest, LaterLeavesTheOfferToTheNextCheck) {
  checker->check(false);
  feed.answerBody(manifest("1.5.0"));
  EXPECT_EQ(feed.made, 1) << "nothing downloaded";
  checker->check(false);
  feed.answerBody(manifest("1.5.0"));
  EXPECT_EQ(dialogs.shown.size(), 2u);
}

// While busy, the offer is held and retried every kRetryInterval. A newer manifest replaces the
// held offer, and it appears at the first retry after busy clears, not at the moment busy clears.
TEST_F(UpdateCheckerTest, AnOfferWaitsForTheSessionToEndAndShowsTheNewestVersion) {
  busy = true;
  checker->check(false);
  feed.answerBody(manifest("1.5.0"));
  EXPECT_TRUE(dialogs.shown.empty());
  loop.advance(UpdateChecker::kRetryInterval);
  EXPECT_TRUE(dialogs.shown.empty()) << "still busy";

  checker->check(true);  // a newer manifest meanwhile replaces the pending offer
  feed.answerBody(manifest("1.6.0"));
  ASSERT_TRUE(checker->deferredOffer());
  EXPECT_EQ(checker->deferredOffer()->version, "1.6.0");

  loop.advance(30);
  busy = false;  // the session ends 30 s before the next retry
  // Stops 1 ms short of the retry that falls kRetryInterval after the previous one.
  loop.advance(UpdateChecker::kRetryInterval - 30 - 0.001);
  EXPECT_TRUE(dialogs.shown.empty()) << "not before the retry";
  loop.advance(0.001);
  EXPECT_EQ(dialogs.shown, Shown{"offer: Lumivane 1.6.0 is available / You have 1.4.0."});
  EXPECT_FALSE(checker->deferredOffer());

  // After the held offer is shown, no further retry shows anything.
  loop.advance(10 * UpdateChecker::kRetryInterval);
  EXPECT_EQ(dialogs.shown.size(), 1u) << "the retry timer is gone";
}

// Without an installable layout, the user is told only about the newer version, without the offer
// prefix or notes, and nothing is downloaded.
TEST_F(UpdateCheckerTest, APackagedCopyOnlyTellsThatANewerVersionExists) {
  applier.installable = false;
  dialogs.accept = true;
  checker->check(true);
  feed.answerBody(manifest("1.5.0", "Fixes."));
  EXPECT_EQ(dialogs.shown, Shown{"Lumivane 1.5.0 is available / You have 1.4.0. Install it with "
                                 "your package manager."});
  EXPECT_TRUE(feed.pending.empty());
}

TEST_F(UpdateCheckerTest, AnInvalidManifestAddressIsReportedToTheUserOnly) {
  // An invalid address sends no request; the automatic check stays silent and only the user's
  // check reports it.
  checker = make("", "not an address");
  checker->check(false);
  checker->check(true);
  EXPECT_EQ(feed.made, 0);
  EXPECT_EQ(dialogs.shown, Shown{"Could not check for updates / The update address \"not an "
                                 "address\" is not a valid address."});
}

// An empty running version compares as 0, so manifest "0" is not newer and the dialog names
// version 0.
TEST_F(UpdateCheckerTest, AVersionlessCopyCountsAsZero) {
  checker = make("", kManifestAddress);
  checker->check(true);
  feed.answerBody(manifest("0"));
  EXPECT_EQ(dialogs.shown, Shown{"Lumivane is up to date / Version 0 is the latest."});
}

// After the checker is destroyed, the answer to its request and its later timers must do nothing;
// only the one request was made.
TEST_F(UpdateCheckerTest, AnswersAfterTheCheckerIsGoneAreIgnored) {
  checker->start();
  loop.advance(UpdateChecker::kFirstCheckDelay);
  checker.reset();
  feed.answerBody(manifest("1.5.0"));
  loop.advance(2 * UpdateChecker::kCheckInterval);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(feed.made, 1);
}

}  // namespace
}  // namespace lumivane::app
