#pragma once

#include "engine/ShareManager.hpp"
#include "ports/ControlHandler.hpp"

namespace lumivane {

// The engine as `lumivane ctl` sees it: answers from its state and decisions through the
// same operations the trust window and the menu use.
class EngineControl final : public ControlHandler {
 public:
  explicit EngineControl(ShareManager& engine) : engine_(engine) {}

  ControlProtocol::Status status() override;
  std::vector<ControlProtocol::Peer> peers() override;
  std::vector<PeerConfirmation> pending() override;
  ControlProtocol::Outcome trust(const std::string& id,
                                 const std::string& fingerprintPrefix) override;
  ControlProtocol::Outcome reject(const std::string& id) override;
  std::size_t resetPins() override;

 private:
  ControlProtocol::Outcome decide(const std::string& id, bool approve,
                                  const std::string& fingerprintPrefix);

  ShareManager& engine_;
};

}  // namespace lumivane
