#include <algorithm>
#include <utility>

#include "core/wire/DosGuard.hpp"
#include "core/wire/WireSyntax.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::processChunk(std::string_view chunk, std::string key,
                                std::shared_ptr<Connection> connection) {
  if (!keyOfConnection(connection)) {
    // Gone before anything of this read was handled: nothing is dispatched or kept, and the
    // buffer under `key`, which may already belong to a newer connection, is left alone.
    const auto n = std::count(chunk.begin(), chunk.end(), WireSyntax::DELIMITER);
    if (n > 0)
      debugLog("Chunk from " + key + ": connection torn down after message 0 of " +
               std::to_string(n) + " \u2014 dropping the remainder (#244).");
    return;
  }

  // Taken out of the table while its messages are dispatched, so that the read costs time in
  // its own size only; a rename during the dispatch moves nothing that is still needed.
  ReceiveBuffer buffer;
  if (auto* record = connections_.find(key)) buffer = std::exchange(record->buffer, {});
  const std::vector<std::string> messages = buffer.receive(chunk);

  const std::size_t n = messages.size();
  std::string current = key;
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = keyOfConnection(connection);
    if (!found) {
      debugLog("Chunk from " + key + ": connection torn down after message " + std::to_string(i) +
               " of " + std::to_string(n) + " \u2014 dropping the remainder (#244).");
      return;
    }
    if (*found != current) {
      debugLog("Chunk from " + key + ": renamed to " + *found + " mid-chunk, " +
               std::to_string(n - i) + " message(s) follow under the new key (#244).");
      current = *found;
    }
    processMessage(messages[i], current);
  }

  const auto found = keyOfConnection(connection);
  if (!found) return;
  const std::string& newKey = *found;
  const ReceiveBuffer& tail = buffer;
  if (newKey != key) {
    if (auto* stale = connections_.find(key)) stale->buffer = ReceiveBuffer{};
    if (!tail.text().empty())
      debugLog("Carrying " + std::to_string(tail.characterCount()) +
               "-char fragment across the rename to " + newKey + " (#244).");
  }

  const std::size_t characters = tail.characterCount();
  const std::size_t bytes = tail.text().size();
  if (characters <= DosGuard::maxFragmentChars && bytes <= DosGuard::maxFragmentBytes) {
    if (auto* record = connections_.find(newKey)) record->buffer = std::move(buffer);
    return;
  }

  if (characters > DosGuard::maxFragmentChars)
    debugLog("DoS guard: disconnecting " + newKey + " \u2014 un-delimited fragment of " +
             std::to_string(characters) + " chars exceeds " +
             std::to_string(DosGuard::maxFragmentChars) + " (#144).");
  else
    debugLog("DoS guard: disconnecting " + newKey + " \u2014 un-delimited fragment of " +
             std::to_string(bytes) + " bytes exceeds " +
             std::to_string(DosGuard::maxFragmentBytes) + " bytes (#144).");
  if (auto* record = connections_.find(newKey)) {
    record->buffer = ReceiveBuffer{};
    cancelConnection(record->connection);
  }
  cleanupConnection(newKey);
}

}  // namespace lumivane
