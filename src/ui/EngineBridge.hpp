#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/MenuModel.hpp"
#include "engine/DisplayLayoutView.hpp"
#include "engine/LoginItemModel.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane::ui {

// The one place the windows meet the engine: it turns the engine's published properties (and
// the login-item model's state) into Qt signals and passes the windows' requests on to the
// engine's operations. Widgets never hold the engine.
class EngineBridge : public QObject {
  Q_OBJECT

 public:
  EngineBridge(ShareManager& engine, LoginItemModel* loginItems, QObject* parent = nullptr);
  ~EngineBridge() override;

  // --- What the menu and the icon show.
  MenuState menuState() const;

  // --- What the settings window shows.
  bool pskEnabled() const;
  std::string pskPassphrase() const;
  RecallHotkey recallHotkey() const;
  bool dimDisplayEnabled() const;
  double dimDisplayLevel() const;
  bool clipboardSyncEnabled() const;
  std::set<std::string> allowedNetworkInterfaces() const;
  bool isDebugMode() const;
  bool hasUnassignedPeers() const;
  bool showLayoutEditorRequest() const;
  bool layoutSheetOpen() const;
  bool ownSecureFieldFocused() const;
  std::vector<std::pair<std::string, std::string>> availableInterfaces() const;
  std::map<std::string, std::string> localizedInterfaceNames() const;
  bool hasLoginItems() const { return loginItems_ != nullptr; }
  // A fresh layout editor on the engine's state as it is now; its save goes to the engine and
  // then calls `dismiss`.
  std::unique_ptr<DisplayLayoutView> displayLayoutView(std::function<void()> dismiss);

  // --- What the trust window shows, and its decision.
  // The requests awaiting the user's decision, oldest first.
  std::vector<PeerConfirmation> pendingConfirmations() const;
  static std::string groupedFingerprint(const std::string& fingerprint);
  void resolvePeerConfirmation(const std::string& peerId, bool approve);

  // --- Operations.
  void start();
  void stopByUser();
  void recall();
  void resetTrustedPeers();
  void debugLog(const std::string& line);
  void toggleStartAtLogin();
  void refreshLoginItem(bool force);
  void setPskEnabled(bool on);
  void setPskPassphrase(const std::string& passphrase);
  void setRecallHotkey(const RecallHotkey& hotkey);
  void setDimDisplay(bool enabled, double level);
  void setClipboardSyncEnabled(bool on);
  void setAllowedNetworkInterfaces(std::set<std::string> names);
  void setDebugMode(bool on);
  void setShowLayoutEditorRequest(bool requested);
  void setLayoutSheetOpen(bool open);
  void setOwnSecureFieldFocused(bool focused);

 signals:
  // Something the menu or the icon shows changed; several changes in one turn of the event
  // loop give one signal, after the engine operation that made them has returned.
  void menuStateChanged();
  void pskEnabledChanged(bool on);
  void pskPassphraseChanged();
  void recallHotkeyChanged();
  void dimDisplayChanged();
  void clipboardSyncChanged(bool on);
  void allowedNetworkInterfacesChanged();
  void debugModeChanged(bool on);
  void showLayoutEditorRequestChanged(bool requested);
  void hasUnassignedPeersChanged(bool unassigned);
  // Sent at once, inside the engine operation that changed the queue.
  void pendingConfirmationsChanged();

 private:
  template <class T, class Fn>
  void watch(const Published<T>& property, Fn onChange);
  void noteMenuChange();
  void noteLayoutInputs();

  ShareManager& engine_;
  LoginItemModel* loginItems_;
  std::vector<std::shared_ptr<void>> subscriptions_;
  bool menuChangePending_ = false;
  bool lastUnassigned_ = false;
};

}  // namespace lumivane::ui
