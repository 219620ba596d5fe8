#pragma once

#include "engine/LoginItemModel.hpp"
#include "engine/ShareManager.hpp"
#include "ports/ControlHandler.hpp"

namespace lumivane {

// The engine as `lumivane ctl` sees it: answers from its state and decisions through the
// same operations the trust window, the menu and the settings window use.
class EngineControl final : public ControlHandler {
 public:
  explicit EngineControl(ShareManager& engine) : engine_(engine) {}

  ControlProtocol::Status status() override;
  std::vector<ControlProtocol::Peer> peers() override;
  std::vector<PeerConfirmation> pending() override;
  ControlProtocol::Decision trust(const std::string& id) override;
  ControlProtocol::Decision reject(const std::string& id) override;
  std::size_t resetPins() override;
  ControlProtocol::Reply apply(const ControlProtocol::Request& request) override;

  // "Start at Login", where the platform has it.
  void setLoginItems(LoginItemModel* loginItems) { loginItems_ = loginItems; }

 private:
  ControlProtocol::Decision decide(const std::string& id, bool approve);

  ShareManager& engine_;
  LoginItemModel* loginItems_ = nullptr;
};

}  // namespace lumivane
