/*
 * Answers control-protocol queries from engine state and turns control requests into engine calls.
 * status builds a snapshot plus readable detail lines, partly from the same menu snapshot the menu
 * uses. trust and reject both go through decide, which checks the queued request and its
 * fingerprint before resolving it. apply dispatches one command and checks its arguments before
 * changing anything. It returns a success flag with a message. When the login item model is set,
 * it supplies Start at Login's state and toggles it.
 */
#include "engine/EngineControl.hpp"

#include <algorithm>

#include "core/input/RecallHotkey.hpp"
#include "engine/StatusSnapshot.hpp"

namespace lumivane {

namespace P = ControlProtocol;

P::Status EngineControl::status() {
  P::Status s;
  s.sharing = engine_.view().lifecycle.isRunning.get();
  s.connectionStatus = engine_.view().lifecycle.connectionStatus.get();
  s.deviceId = engine_.deviceId();
  s.hostName = engine_.localHostname();
  s.fingerprint = engine_.localFingerprint();
  s.passphraseEnabled = engine_.view().passphrase.pskEnabled.get();
  s.unprotected = engine_.isUnprotected();
  // Strength is estimated only when a passphrase exists; otherwise the field keeps its default.
  if (const auto& passphrase = engine_.view().passphrase.pskPassphrase.get(); !passphrase.empty())
    s.passphraseStrength = PassphraseStrength::estimate(passphrase);
  s.connectionCount = engine_.connectionKeys().size();
  s.pendingCount = engine_.view().trust.pendingConfirmations.get().size();

  // Without a login item model, Start at Login reads as unsupported.
  const auto login =
      loginItems_ ? loginItems_->state().get() : StartupPolicy::LoginItemState::unsupported;
  const MenuState menu = statusSnapshot(engine_, login);
  const EngineView v = engine_.view();
  auto onOff = [](bool on) { return std::string(on ? "on" : "off"); };
  std::string interfaces;
  for (const auto& name : v.discovery.allowedNetworkInterfaces.get())
    interfaces += (interfaces.empty() ? "" : ", ") + name;
  s.details = {
      "Version: " + menu.version + " (" + menu.buildStamp + " " + menu.revision + ")",
      std::string("Remote session: ") + (menu.isSessionActive ? "active" : "none"),
      "Clipboard sharing: " + onOff(v.clipboard.clipboardSyncEnabled.get()),
      "Recall hotkey: " + v.reclaim.recallHotkey.get().displayString(),
      "Allowed interfaces: " + (interfaces.empty() ? std::string("all") : interfaces),
      "Debug logging: " + onOff(v.lifecycle.isDebugMode.get()),
      std::string("Start at Login: ") + (StartupPolicy::loginToggleIsAvailable(login)
                                             ? onOff(StartupPolicy::loginToggleIsOn(login))
                                             : std::string("unavailable")),
  };
  if (menu.hasUnassignedPeers) s.details.push_back("Layout: a new display is not placed yet");
  for (const auto& warning : warningTexts(menu))
    s.details.push_back("Warning: " + warning);
  return s;
}

std::vector<P::Peer> EngineControl::peers() {
  std::vector<P::Peer> out;
  for (const auto& key : engine_.connectionKeys()) {
    // Each peer starts as not trusted with an empty name; an unknown host name stays empty.
    P::Peer peer{key, {}, P::PeerTrust::notTrusted};
    peer.name = engine_.peerHostname(key).value_or("");
    // Confirmed outranks awaiting when both hold.
    if (engine_.isPeerConfirmed(key))
      peer.trust = P::PeerTrust::trusted;
    else if (engine_.isAwaitingConfirmation(key))
      peer.trust = P::PeerTrust::awaitingTrust;
    out.push_back(std::move(peer));
  }
  return out;
}

std::vector<PeerConfirmation> EngineControl::pending() {
  return engine_.view().trust.pendingConfirmations.get();
}

P::Outcome EngineControl::decide(const std::string& id, bool approve,
                                 const std::string& fingerprintPrefix) {
  const auto& queue = engine_.view().trust.pendingConfirmations.get();
  auto request = std::find_if(queue.begin(), queue.end(),
                              [&](const PeerConfirmation& c) { return c.id == id; });
  // An id not in the queue returns unknownId with no fingerprint, and nothing changes.
  if (request == queue.end()) return {P::Decision::unknownId, {}};
  // Copied out so the returned fingerprint stays valid even if resolving changes the queue
  // `request` points into. Only approvals check the prefix: one shorter than minFingerprintPrefix
  // fails even when it matches.
  const std::string fingerprint = request->fingerprint;
  // Between `ctl pending` and this, the device may have left and another taken its id: only
  // the certificate the user compared may be pinned.
  if (approve && (fingerprintPrefix.size() < P::minFingerprintPrefix ||
                  !fingerprint.starts_with(fingerprintPrefix)))
    return {P::Decision::fingerprintMismatch, fingerprint};
  // Reached for any rejection, or for an approval whose prefix matched.
  engine_.resolvePeerConfirmation(id, approve);
  // An approval that left the peer unconfirmed reports notPinned rather than done.
  if (approve && !engine_.isPeerConfirmed(id)) return {P::Decision::notPinned, fingerprint};
  return {P::Decision::done, fingerprint};
}

P::Outcome EngineControl::trust(const std::string& id, const std::string& fingerprintPrefix) {
  return decide(id, true, fingerprintPrefix);
}

P::Outcome EngineControl::reject(const std::string& id) {
  // The empty prefix is never checked, because decide only checks prefixes on approval.
  return decide(id, false, {});
}

std::size_t EngineControl::resetPins() {
  // The count is read before the reset, which forgets the pins.
  const std::size_t forgotten = engine_.pinnedPeerCount();
  engine_.resetTrustedPeers();
  return forgotten;
}

P::Reply EngineControl::apply(const P::Request& request) {
  const EngineView v = engine_.view();
  // Only a first argument of exactly "on" means on; none, or anything else, means off.
  const bool on = !request.arguments.empty() && request.arguments[0] == "on";
  switch (request.command) {
    case P::Command::start:
      // Starting or stopping twice succeeds and reports the state that already held.
      if (v.lifecycle.isRunning.get()) return {true, {"Sharing is already on."}};
      engine_.start();
      return {true, {"Sharing started."}};
    case P::Command::stop:
      if (!v.lifecycle.isRunning.get()) return {true, {"Sharing is already off."}};
      engine_.stopByUser();
      return {true, {"Sharing stopped; it will not resume at the next login."}};
    case P::Command::recall:
      if (!v.handoff.isSessionActive.get()) return {true, {"No remote session is active."}};
      engine_.recall();
      return {true, {"Ended the remote session."}};
    case P::Command::passphraseSet: {
      const std::string secret = request.arguments.empty() ? std::string() : request.arguments[0];
      // A missing or empty passphrase is refused before anything is set.
      if (secret.empty()) return {false, {"An empty passphrase is not allowed; nothing changed."}};
      // The passphrase is stored before protection is enabled.
      engine_.setPskPassphrase(secret);
      engine_.setPskEnabled(true);
      return {true, {"Passphrase set; passphrase protection is on."}};
    }
    case P::Command::passphraseOff:
      engine_.setPskEnabled(false);
      return {true, {"Passphrase protection is off."}};
    case P::Command::setClipboard:
      engine_.setClipboardSyncEnabled(on);
      return {true, {"Clipboard sharing is " + std::string(on ? "on." : "off.")}};
    case P::Command::setDebug:
      engine_.setDebugMode(on);
      return {true, {"Debug logging is " + std::string(on ? "on." : "off.")}};
    case P::Command::setHotkey: {
      const std::string text = request.arguments.empty() ? std::string() : request.arguments[0];
      // On a parse failure the reply quotes the input and names the hotkey that stays.
      auto hotkey = RecallHotkey::parse(text);
      if (!hotkey)
        return {false,
                {"\"" + text +
                 "\" is not a key combination (for example ctrl+opt+k); the recall "
                 "hotkey stays " +
                 v.reclaim.recallHotkey.get().displayString() + "."}};
      engine_.setRecallHotkey(*hotkey);
      return {true, {"Recall hotkey: " + hotkey->displayString() + "."}};
    }
    case P::Command::setInterfaces: {
      // Only a single "all" argument clears the list; an empty set means every interface is
      // allowed.
      if (request.arguments == std::vector<std::string>{"all"}) {
        engine_.setAllowedNetworkInterfaces({});
        return {true, {"All interfaces allowed."}};
      }
      // Known names are the available interfaces plus those already allowed, so an allowed
      // interface that is absent now can still be chosen.
      std::set<std::string> known;
      for (const auto& [name, address] : engine_.availableInterfaces())
        known.insert(name);
      for (const auto& name : v.discovery.allowedNetworkInterfaces.get())
        known.insert(name);
      std::string list;
      for (const auto& name : known)
        list += (list.empty() ? "" : ", ") + name;
      // The first unknown name aborts with the known list, before anything is changed.
      for (const auto& name : request.arguments)
        if (!known.contains(name))
          return {false,
                  {"No interface named " + name + " (this machine has: " +
                   (list.empty() ? std::string("none") : list) + "); nothing changed."}};
      // The set drops duplicate names and sorts them for the reply.
      std::set<std::string> names(request.arguments.begin(), request.arguments.end());
      std::string chosen;
      for (const auto& name : names)
        chosen += (chosen.empty() ? "" : ", ") + name;
      engine_.setAllowedNetworkInterfaces(std::move(names));
      return {true, {"Restricted to: " + chosen + "."}};
    }
    case P::Command::setLogin: {
      // Fails when no login item model is set or the platform cannot toggle Start at Login.
      if (!loginItems_ || !StartupPolicy::loginToggleIsAvailable(loginItems_->state().get()))
        return {false, {"Start at Login is not available for this copy."}};
      // setEnabled reports failure as an error text, which is returned as the message.
      if (auto error = loginItems_->setEnabled(on)) return {false, {*error}};
      return {true, {"Start at Login is " + std::string(on ? "on." : "off.")}};
    }
    default:
      // Any other command is refused here.
      return {false, {"Not a command that changes anything."}};
  }
}

}  // namespace lumivane
