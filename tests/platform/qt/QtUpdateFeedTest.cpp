#include "platform/qt/QtUpdateFeed.hpp"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <map>
#include <memory>

#include "support/QtApp.hpp"
#include "support/TestCertificates.hpp"

namespace lumivane::qt {
namespace {

// An HTTPS server on loopback that answers each path with a fixed raw HTTP response; a path
// without one gets no answer at all.
class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer() {
    const TlsCredentials credentials = testing::makeSelfSignedCredentials("localhost");
    certificate_ =
        QSslCertificate(QByteArray(reinterpret_cast<const char*>(credentials.certificateDer.data()),
                                   static_cast<qsizetype>(credentials.certificateDer.size())),
                        QSsl::Der);
    const QByteArray pem =
        "-----BEGIN PRIVATE KEY-----\n" +
        QByteArray(reinterpret_cast<const char*>(credentials.privateKeyDer.data()),
                   static_cast<qsizetype>(credentials.privateKeyDer.size()))
            .toBase64() +
        "\n-----END PRIVATE KEY-----\n";
    QSslConfiguration tls;
    tls.setLocalCertificate(certificate_);
    tls.setPrivateKey(QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (auto* socket = server_.nextPendingConnection())
        serve(socket);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }

  std::string address(const std::string& path) const {
    return "https://localhost:" + std::to_string(server_.serverPort()) + path;
  }
  const QSslCertificate& certificate() const { return certificate_; }

  std::map<std::string, std::string> responses;
  std::vector<std::string> requestLines;

 private:
  void serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      const auto end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      const std::string line = buffer->left(buffer->indexOf("\r\n")).toStdString();
      requestLines.push_back(line);
      const std::string path = line.substr(4, line.rfind(' ') - 4);
      auto it = responses.find(path);
      if (it == responses.end()) return;  // hold the connection open, unanswered
      socket->write(it->second.data(), static_cast<qint64>(it->second.size()));
      socket->disconnectFromHost();
    });
  }

  QSslServer server_;
  QSslCertificate certificate_;
};

std::string ok(const std::string& body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

class QtUpdateFeedTest : public ::testing::Test {
 protected:
  UpdateFeed::Response fetch(QtUpdateFeed& feed, const UpdateFeed::Request& request) {
    std::optional<UpdateFeed::Response> answer;
    feed.fetch(request, [&](UpdateFeed::Response r) { answer = std::move(r); });
    EXPECT_TRUE(testing::spinUntil([&] { return answer.has_value(); }, 20000));
    return answer.value_or(UpdateFeed::Response{});
  }

  QCoreApplication& app = testing::qtApp();
  LoopbackHttpsServer server;
  QtUpdateFeed feed{&app, {server.certificate()}};
};

TEST_F(QtUpdateFeedTest, HandsOnTheBodyOfEveryCompleteResponse) {
  server.responses["/appcast.json"] = ok(R"({"version":"1.5"})");
  server.responses["/missing"] = ok("<html>Not Found</html>", 404);
  server.responses["/broken"] = ok("<html>Bad Gateway</html>", 502);
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {{"/appcast.json", R"({"version":"1.5"})"},
               {"/missing", "<html>Not Found</html>"},
               {"/broken", "<html>Bad Gateway</html>"}};
  for (const auto& c : cases) {
    auto response = fetch(feed, {server.address(c.path), 10, 1 << 20, true});
    EXPECT_EQ(response.body, c.body) << c.path << ": " << response.error;
  }
  EXPECT_EQ(server.requestLines.front(), "GET /appcast.json HTTP/1.1");
}

TEST_F(QtUpdateFeedTest, AFailedTransferHasNoBodyButAReason) {
  server.responses["/big"] = ok(std::string(5000, 'x'));
  server.responses["/truncated"] =
      "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\nonly this";
  QtUpdateFeed untrusting(&app);
  struct Case {
    const char* why;
    QtUpdateFeed& feed;
    UpdateFeed::Request request;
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
