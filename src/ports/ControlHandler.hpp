#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/shell/ControlProtocol.hpp"
#include "core/trust/PeerConfirmation.hpp"

namespace lumivane {

// What the local control channel (`lumivane ctl`) asks of the running copy. Called on the
// event loop's thread, one request at a time.
class ControlHandler {
 public:
  virtual ~ControlHandler() = default;

  virtual ControlProtocol::Status status() = 0;
  // The connected peers.
  virtual std::vector<ControlProtocol::Peer> peers() = 0;
  // The trust requests, oldest first.
  virtual std::vector<PeerConfirmation> pending() = 0;
  // The user's decision on a pending trust request.
  virtual ControlProtocol::Decision trust(const std::string& id) = 0;
  virtual ControlProtocol::Decision reject(const std::string& id) = 0;
  // Forgets every pin; the number forgotten.
  virtual std::size_t resetPins() = 0;
  // A request that changes something (ControlProtocol::isChange), answered in full.
  virtual ControlProtocol::Reply apply(const ControlProtocol::Request& request) {
    (void)request;
    return {false, {"This copy does not take that command."}};
  }
};

}  // namespace lumivane
