#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/ControlHandler.hpp"

namespace lumivane::qt {

// The running copy's side of `lumivane ctl`: a Unix-domain socket served on the Qt event loop.
// Only processes of this user are answered (checked by the peer's credentials, not only by the
// directory's mode); each connection carries one request line and is closed after its answer.
class ControlServer {
 public:
  using Log = std::function<void(const std::string&)>;

  // Made and used on the thread that runs the Qt event loop; `handler` must outlive it.
  ControlServer(ControlHandler& handler, Log log);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens at `path`, replacing a socket that a copy which is gone left behind. False, with a
  // log line, when another copy answers there or the socket cannot be made.
  bool listen(const std::string& path);
  bool isListening() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::qt
