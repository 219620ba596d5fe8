#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ports/Network.hpp"

namespace lumivane::testing {

// A plain TCP connection to 127.0.0.1:port, blocking; -1 when it could not be opened.
inline int openLoopbackTcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "127.0.0.1:40112": the local end of a loopback connection, as the other end names its peer.
inline std::string localEndpointText(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Whether the other end has closed `fd` (end of stream or reset) within `timeoutMs`; any bytes
// that arrive first are skipped.
inline bool closedByPeer(int fd, int timeoutMs) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return true;
  }
}

// A TLS client on its own blocking socket, for driving a listener from another thread than
// the loop that serves it: what it writes waits in the kernel, never in this process's memory.
class BlockingTlsClient {
 public:
  BlockingTlsClient(std::uint16_t port, const TlsCredentials& credentials) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) return;
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    const unsigned char* c = credentials.certificateDer.data();
    X509* certificate = d2i_X509(nullptr, &c, static_cast<long>(credentials.certificateDer.size()));
    const unsigned char* k = credentials.privateKeyDer.data();
    EVP_PKEY* key =
        d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(credentials.privateKeyDer.size()));
    const bool loaded = certificate && key && SSL_CTX_use_certificate(context_, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(context_, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!loaded) return;
    fd_ = openLoopbackTcp(port);
    if (fd_ < 0) return;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    ready_ = SSL_connect(ssl_) == 1;
  }
  ~BlockingTlsClient() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    if (context_) SSL_CTX_free(context_);
    ERR_clear_error();
  }
  BlockingTlsClient(const BlockingTlsClient&) = delete;
  BlockingTlsClient& operator=(const BlockingTlsClient&) = delete;

  bool ready() const { return ready_; }
  int descriptor() const { return fd_; }

  // Writes all of `bytes`, waiting while the other end does not read; false once it is gone.
  bool write(std::string_view bytes) {
    while (ready_ && !bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ready_;
  }
  // Sends the TLS close alert and the end of the stream.
  void close() {
    if (ready_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
    ready_ = false;
  }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ready_ = false;
};

}  // namespace lumivane::testing
