#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TestCertificates.hpp"

namespace lumivane::testing {

// An HTTPS server on loopback that answers each path with a fixed raw HTTP response; a path
// without one gets no answer at all.
class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer() {
    const TlsCredentials credentials = makeSelfSignedCredentials("localhost");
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

// A complete HTTP response with `body`.
inline std::string ok(const std::string& body, int status = 200) {
  const char* reason = status == 200   ? "OK"
                       : status == 404 ? "Not Found"
                       : status == 502 ? "Bad Gateway"
                                       : "X";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

}  // namespace lumivane::testing
