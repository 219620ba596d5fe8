/*
 * Serves the control socket on the Qt event loop. listen() first probes the path with a connect to
 * see whether another copy answers, removes a stale socket file, then binds a nonblocking socket,
 * sets its mode to 0600 and records the file's device and inode. A notifier on the listening
 * descriptor wakes accept(), which hands each connection to serve() for a check of the peer's uid
 * and a request deadline. read() parses one line, dispatch() turns it into a handler call, and
 * answer() replies and closes. Every notifier, socket and timer hangs under `owner`, so close()
 * ends them all.
 */
#include "platform/qt/ControlServer.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "core/shell/ControlProtocol.hpp"

namespace lumivane::qt {

namespace {

namespace P = ControlProtocol;

// A client that connects and says nothing is dropped after this long.
constexpr int kRequestDeadlineMs = 10000;

// Fills a zeroed address for `path`; the copy includes the terminating NUL, so a path of sizeof
// sun_path characters or more is refused rather than cut short.
bool addressFor(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

struct ControlServer::Impl {
  ControlHandler& handler;
  Log log;
  // Parent of the notifier and of every open connection, so they go with the server.
  std::unique_ptr<QObject> owner;
  int listenFd = -1;
  std::string path;
  // Identity of the socket file as bound, compared in close() with whatever file is at `path` by
  // then.
  dev_t device = 0;
  ino_t inode = 0;

  Impl(ControlHandler& h, Log l)
      : handler(h), log(std::move(l)), owner(std::make_unique<QObject>()) {}
  ~Impl() { close(); }

  void close() {
    for (QObject* child : owner->findChildren<QObject*>(Qt::FindDirectChildrenOnly))
      delete child;
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    // Removed only while it is still ours: a newer copy may already have replaced it.
    struct stat st {};
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == device &&
        st.st_ino == inode)
      ::unlink(path.c_str());
    path.clear();
  }

  bool listen(const std::string& where) {
    // A second listen first drops the earlier socket and its file.
    close();
    sockaddr_un address;
    if (!addressFor(where, address)) {
      log("Control: socket path too long: " + where + ".");
      return false;
    }
    // A connect that succeeds means a live copy answers; ECONNREFUSED on an existing socket file
    // means nobody listens there, so the file is stale. Any other error, such as no file at all,
    // leaves the path alone and bind decides.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      log(std::string("Control: cannot make a socket: ") + std::strerror(errno) + ".");
      return false;
    }
    int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int connectError = errno;
    ::close(probe);
    if (connected == 0) {
      log("Control: another copy already answers at " + where + "; not listening.");
      return false;
    }
    struct stat st {};
    if (connectError == ECONNREFUSED && ::lstat(where.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      ::unlink(where.c_str());  // left behind by a copy that is gone

    // Order matters: bind makes the file, chmod restricts it, listen opens it, and the final lstat
    // reads the identity that close() checks. Any failure closes the descriptor and leaves
    // listenFd at -1.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(where.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::lstat(where.c_str(), &st) != 0) {
      log("Control: cannot listen at " + where + ": " + std::strerror(errno) + ".");
      if (fd >= 0) ::close(fd);
      return false;
    }
    listenFd = fd;
    path = where;
    device = st.st_dev;
    inode = st.st_ino;
    auto* notifier =
        new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, owner.get());
    QObject::connect(notifier, &QSocketNotifier::activated, owner.get(), [this] { accept(); });
    log("Control: listening at " + where + ".");
    return true;
  }

  void accept() {
    for (;;) {
      // Loops because one wake-up may cover several waiting connections; the nonblocking listener
      // ends the loop with EAGAIN.
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN: nothing more waiting; anything else: try again on the next wake-up
      }
      serve(fd);
    }
  }

  void serve(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The full ucred size is required, so a short answer counts as unreadable credentials.
    const bool credentialsRead =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer;
    // Wrapped before the uid check so that a refusal can still be answered; when wrapping fails Qt
    // has not taken the descriptor, so it is closed here.
    auto* socket = new QLocalSocket(owner.get());
    if (!socket->setSocketDescriptor(static_cast<qintptr>(fd), QLocalSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
      ::close(fd);
      delete socket;
      return;
    }
    // Each connection frees itself once closed; otherwise it stays under `owner` until close().
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!credentialsRead || peer.uid != ::geteuid()) {
      log("Control: refused a connection from " +
          (credentialsRead
               ? "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")"
               : std::string("a process whose credentials cannot be read")) +
          " — only this user may control Lumivane.");
      answer(socket, {false, {"Refused: only the user running Lumivane may control it."}});
      return;
    }
    // A child of the socket, so the timer goes with it; a client without a full line within the
    // deadline is aborted.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    deadline->start(kRequestDeadlineMs);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
  }

  void read(QLocalSocket* socket) {
    // No full line yet: wait, unless the buffered bytes already exceed the protocol's limit, which
    // is answered at once and ends the connection.
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > static_cast<qint64>(P::maxRequestBytes))
        answer(socket, {false, {"Request too long."}});
      return;
    }
    QByteArray line = socket->readLine();
    // Strips LF, then CR, so both "\n" and "\r\n" endings parse.
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    const std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
    auto request = P::parseRequestLine(text);
    if (!request) {
      // A passphrase is never echoed, not even a malformed one.
      const bool secret = text.starts_with("passphrase");
      // At most 80 characters of an unrecognised request are echoed back.
      answer(socket, {false,
                      {secret ? std::string("Unknown request: passphrase …")
                              : "Unknown request: " + std::string(text.substr(0, 80))}});
      return;
    }
    answer(socket, dispatch(*request));
  }

  P::Reply dispatch(const P::Request& request) {
    // Queries are formatted here from the handler's data, trust and reject answer by id, and every
    // changing command goes whole to handler.apply(); the return after the switch covers a command
    // value outside the enum.
    switch (request.command) {
      case P::Command::status:
        return {true, P::statusLines(handler.status())};
      case P::Command::peers:
        return {true, P::peerLines(handler.peers())};
      case P::Command::pending:
        return {true, P::pendingLines(handler.pending())};
      case P::Command::trust:
        return P::decisionReply(request.command, request.id, handler.trust(request.id));
      case P::Command::reject:
        return P::decisionReply(request.command, request.id, handler.reject(request.id));
      case P::Command::resetPins:
        return P::resetReply(handler.resetPins());
      case P::Command::start:
      case P::Command::stop:
      case P::Command::recall:
      case P::Command::passphraseSet:
      case P::Command::passphraseOff:
      case P::Command::setClipboard:
      case P::Command::setHotkey:
      case P::Command::setInterfaces:
      case P::Command::setDebug:
      case P::Command::setLogin:
        return handler.apply(request);
    }
    return {false, {}};
  }

  // One answer per connection; whatever else the client sends is ignored.
  static void answer(QLocalSocket* socket, const P::Reply& reply) {
    // Later data is no longer parsed; disconnectFromServer() lets the written reply go out before
    // the close.
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    const std::string text = P::encodeReply(reply);
    socket->write(text.data(), static_cast<qint64>(text.size()));
    socket->disconnectFromServer();
  }
};

ControlServer::ControlServer(ControlHandler& handler, Log log)
    : impl_(std::make_unique<Impl>(handler, std::move(log))) {}

ControlServer::~ControlServer() = default;

bool ControlServer::listen(const std::string& path) {
  return impl_->listen(path);
}

// True from a successful listen() until close() resets the descriptor.
bool ControlServer::isListening() const {
  return impl_->listenFd >= 0;
}

}  // namespace lumivane::qt
