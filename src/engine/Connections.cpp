#include "core/Text.hpp"
#include "core/WireSyntax.hpp"
#include "engine/ShareManager.hpp"
#include "ports/Network.hpp"

namespace lumivane {

namespace {

// What a refused message is, for the log: its keyword, never the text that follows it.
std::string keywordOf(const std::string& message) {
  const auto end = message.find_first_of(std::string_view(" \0", 2));
  return std::string(Text::prefix(std::string_view(message).substr(0, end), 20));
}

}  // namespace

void ShareManager::broadcast(const std::string& message) {
  if (net.connections.empty()) return;
  auto frame = WireSyntax::frame(message);
  if (!frame) {
    debugLog("Refusing to broadcast " + keywordOf(message) +
             ": the text contains U+0000 and would arrive as two messages.");
    return;
  }
  // Sends come with the transport; until then only a test sees them.
  for (const auto& [key, connection] : net.connections)
    if (onSendForTest) onSendForTest(key, *frame);
}

void ShareManager::sendDirect(const std::string& key, const std::string& message) {
  if (!net.connections.contains(key)) return;
  auto frame = WireSyntax::frame(message);
  if (!frame) {
    debugLog("Refusing to send " + keywordOf(message) + " to " + key +
             ": the text contains U+0000 and would arrive as two messages.");
    return;
  }
  if (onSendForTest) onSendForTest(key, *frame);
}

std::optional<std::string> ShareManager::keyOfConnection(
    const std::shared_ptr<Connection>& connection) const {
  for (const auto& [key, stored] : net.connections)
    if (stored.get() == connection.get()) return key;
  return std::nullopt;
}

void ShareManager::cancelConnection(const std::shared_ptr<Connection>& connection) {
  if (onCancelForTest) onCancelForTest(connection);
  if (connection) connection->cancel();
}

void ShareManager::cancelListener() {
  if (net.listener) net.listener->cancel();
}

}  // namespace lumivane
