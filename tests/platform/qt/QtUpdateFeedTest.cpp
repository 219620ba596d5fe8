/*
 * Tests the Qt update feed against a loopback HTTPS server. Each test registers canned raw
 * responses by path and fetches them through a helper that spins the Qt loop until the
 * asynchronous callback has answered. It then checks the body, HTTP status and error text of each
 * response. The fixture's feed trusts the server's certificate, while a second feed built without
 * it stands for a client that cannot verify the server.
 */
#include "platform/qt/QtUpdateFeed.hpp"

#include <gtest/gtest.h>

#include "support/LoopbackHttpsServer.hpp"
#include "support/QtApp.hpp"

namespace lumivane::qt {
namespace {

using testing::LoopbackHttpsServer;
using testing::ok;

class QtUpdateFeedTest : public ::testing::Test {
 protected:
  // Turns the callback API into a blocking call by capturing the answer in an optional and
  // spinning the loop, with a bound of 20000, until it is set. If nothing arrives the expectation
  // fails and a default Response is returned, so the caller's checks still run and report.
  UpdateFeed::Response fetch(QtUpdateFeed& feed, const UpdateFeed::Request& request) {
    std::optional<UpdateFeed::Response> answer;
    feed.fetch(request, [&](UpdateFeed::Response r) { answer = std::move(r); });
    EXPECT_TRUE(testing::spinUntil([&] { return answer.has_value(); }, 20000));
    return answer.value_or(UpdateFeed::Response{});
  }

  // Members are built in declaration order, so the application exists before the feed that is
  // handed a pointer to it.
  QCoreApplication& app = testing::qtApp();
  LoopbackHttpsServer server;
  // Trusts the loopback server's own certificate, so its HTTPS answers pass verification.
  QtUpdateFeed feed{&app, {server.certificate()}};
};

TEST_F(QtUpdateFeedTest, HandsOnTheBodyOfEveryCompleteResponseWhenErrorPagesAreAccepted) {
  server.responses["/appcast.json"] = ok(R"({"version":"1.5"})");
  server.responses["/missing"] = ok("<html>Not Found</html>", 404);
  server.responses["/broken"] = ok("<html>Bad Gateway</html>", 502);
  struct Case {
    const char* path;
    bool acceptErrorPages;
    std::optional<std::string> body;
    // The defaults of 0 and an empty error are what a response handed on as a body carries, even a
    // 404 or 502 page when error pages are accepted.
    int httpStatus = 0;
    std::string error = "";
  } cases[] = {
      {"/appcast.json", true, R"({"version":"1.5"})"},
      {"/missing", true, "<html>Not Found</html>"},
      {"/broken", true, "<html>Bad Gateway</html>"},
      {"/appcast.json", false, R"({"version":"1.5"})"},
      // A download: an error page is no archive and no signature.
      {"/missing", false, std::nullopt, 404, "The server answered 404 Not Found."},
      {"/broken", false, std::nullopt, 502, "The server answered 502 Bad Gateway."},
  };
  for (const auto& c : cases) {
    // The request fields are positional: the address, a time-out of 10, a size limit of 1 << 20
    // (1048576 bytes), a flag left true here, and whether error pages are accepted.
    auto response = fetch(feed, {server.address(c.path), 10, 1 << 20, true, c.acceptErrorPages});
    EXPECT_EQ(response.body, c.body) << c.path << " " << c.acceptErrorPages;
    EXPECT_EQ(response.httpStatus, c.httpStatus) << c.path << " " << c.acceptErrorPages;
    EXPECT_EQ(response.error, c.error) << c.path << " " << c.acceptErrorPages;
  }
  // The server saw a plain HTTP/1.1 GET of the path as given.
  EXPECT_EQ(server.requestLines.front(), "GET /appcast.json HTTP/1.1");
}

TEST_F(QtUpdateFeedTest, AFailedTransferHasNoBodyButAReason) {
  // 5000 bytes is five times the 1000-byte limit used by the first case below.
  server.responses["/big"] = ok(std::string(5000, 'x'));
  // Announces 5000 bytes but sends only the nine of "only this" before closing, so the transfer
  // ends short.
  server.responses["/truncated"] =
      "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\nonly this";
  // Built without the server's certificate, so its handshake with the loopback server cannot
  // verify the peer.
  QtUpdateFeed untrusting(&app);
  struct Case {
    const char* why;
    QtUpdateFeed& feed;
    UpdateFeed::Request request;
    // Left empty where only the presence of a reason is checked, not its wording.
    std::string error = "";
  } cases[] = {
      {"over the size limit",
       feed,
       {server.address("/big"), 10, 1000, false},
       "The download is larger than allowed."},
      {"truncated", feed, {server.address("/truncated"), 10, 1 << 20, false}},
      {"no answer within the time-out", feed, {server.address("/silent"), 0.3, 1 << 20, false}},
      {"untrusted certificate", untrusting, {server.address("/big"), 10, 1 << 20, false}},
      {"nobody listening", feed, {"https://localhost:1/appcast.json", 10, 1 << 20, false}},
  };
  for (auto& c : cases) {
    auto response = fetch(c.feed, c.request);
    EXPECT_FALSE(response.body) << c.why;
    EXPECT_FALSE(response.error.empty()) << c.why;
    if (!c.error.empty()) {
      EXPECT_EQ(response.error, c.error);
    }
  }
}

}  // namespace
}  // namespace lumivane::qt
