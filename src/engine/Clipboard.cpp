#include "core/clipboard/ClipboardGate.hpp"
#include "core/common/Text.hpp"
#include "core/wire/DosGuard.hpp"
#include "core/wire/WireSyntax.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::setClipboardSyncEnabled(bool on) {
  clipboard_.published.clipboardSyncEnabled.set(on);
}

void ShareManager::setupClipboardMonitor() {
  if (!ports_.clipboard.isAvailable()) {
    if (!clipboard_.unavailableLogged)
      debugLog("Clipboard: no system clipboard (no X display); copied text is not shared.");
    clipboard_.unavailableLogged = true;
    return;
  }
  // What is on the clipboard when sharing starts stays home.
  ports_.clipboard.enqueue([pasteboard = clipboard_.pasteboard](ClipboardAccess& board) {
    pasteboard->lastChangeCount = board.changeCount();
  });
  clipboard_.clipboardTimer.cancel();
  clipboard_.clipboardTimer = ports_.loop.every(0.5, weakly([this] { checkClipboard(); }));
}

void ShareManager::checkClipboard() {
  // Neither step reads the change count, so a change made meanwhile is picked up later.
  if (!ClipboardGate::allowsBroadcast(clipboard_.published.clipboardSyncEnabled.get())) return;
  if (handoff_.published.isSessionActive.get()) return;
  ports_.clipboard.enqueue([pasteboard = clipboard_.pasteboard,
                            lastReceived = clipboard_.lastReceivedContent, &loop = ports_.loop,
                            alive = std::weak_ptr<int>(alive_), this](ClipboardAccess& board) {
    const std::int64_t count = board.changeCount();
    if (count == pasteboard->lastChangeCount) return;
    pasteboard->lastChangeCount = count;
    // A change without text (an image, a file) is consumed and never shared.
    auto text = board.readText();
    if (!text) return;
    if (lastReceived && *lastReceived == *text) return;
    loop.post([alive, this, text = std::move(*text)] {
      if (alive.lock()) broadcastLocalClipboardText(text);
    });
  });
}

void ShareManager::broadcastLocalClipboardText(const std::string& text) {
  // Another text may have arrived since the queue compared.
  if (clipboard_.lastReceivedContent && *clipboard_.lastReceivedContent == text) return;
  // The terminator would end the message there and make the rest a message of its own.
  if (text.find('\0') != std::string::npos) {
    debugLog(
        "Clipboard: not broadcasting \u2014 the text contains U+0000, which would cut it in two "
        "on the wire.");
    return;
  }
  const std::size_t count = Text::characterCount(text);
  if (count > DosGuard::maxClipboardChars) {
    debugLog("DoS guard: not broadcasting clipboard \u2014 " + std::to_string(count) +
             " chars exceeds " + std::to_string(DosGuard::maxClipboardChars) + " (#144).");
    return;
  }
  debugLog("Clipboard change detected. Broadcasting...");
  sendToAuthenticatedConfirmedPeers(Wire::ClipboardText{text}.build());
}

void ShareManager::handleClipboardText(const std::string& key,
                                       const Wire::ClipboardText& clipboard) {
  const bool syncEnabled = clipboard_.published.clipboardSyncEnabled.get();
  const bool authenticated = connections_.isAuthenticated(key);
  if (!ClipboardGate::allowsApply(syncEnabled, authenticated)) {
    debugLog("Clipboard gate: ignoring CLIPBOARD_TEXT from " + key + " \u2014 sync " +
             (syncEnabled ? "on" : "off") + ", authenticated " +
             (authenticated ? "true" : "false") + " (#145).");
    return;
  }
  // With the passphrase off every connection counts as authenticated: only the user's trust
  // keeps a device that merely connected from writing into the clipboard.
  if (!isPeerConfirmed(key)) {
    debugLog("Clipboard gate: ignoring CLIPBOARD_TEXT from " + key +
             " \u2014 the user has not confirmed this peer.");
    return;
  }
  const std::size_t count = Text::characterCount(clipboard.text);
  if (count > DosGuard::maxClipboardChars) {
    debugLog("DoS guard: ignoring CLIPBOARD_TEXT from " + key + " \u2014 " + std::to_string(count) +
             " chars exceeds " + std::to_string(DosGuard::maxClipboardChars) + " (#144).");
    return;
  }
  updateLocalClipboard(clipboard.text);
}

void ShareManager::updateLocalClipboard(const std::string& content) {
  clipboard_.lastReceivedContent = content;
  ports_.clipboard.enqueue([pasteboard = clipboard_.pasteboard, content, &loop = ports_.loop,
                            alive = std::weak_ptr<int>(alive_), this](ClipboardAccess& board) {
    board.writeText(content);
    // Recorded on the queue before any poll can look: this write is never taken for a copy.
    pasteboard->lastChangeCount = board.changeCount();
    loop.post([alive, this, count = Text::characterCount(content)] {
      if (alive.lock()) debugLog("Clipboard updated (" + std::to_string(count) + " chars)");
    });
  });
}

bool ShareManager::isAuthenticatedAndConfirmed(const std::string& key) const {
  return connections_.isAuthenticated(key) && isPeerConfirmed(key);
}

void ShareManager::sendToAuthenticatedConfirmedPeers(const std::string& message) {
  auto frame = WireSyntax::frame(message);
  if (!frame) return;
  // A failed send may tear a connection down; walk a copy.
  const auto snapshot = connections_.connections();
  for (const auto& [key, connection] : snapshot)
    if (isAuthenticatedAndConfirmed(key)) sendFrame(connection, key, *frame);
}

}  // namespace lumivane
