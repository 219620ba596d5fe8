#include "core/common/Text.hpp"
#include "core/shell/LogFormat.hpp"
#include "core/wire/DosGuard.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::debugLog(const std::string& raw) {
  // Lines quote what peers chose (ids, host names, message heads): made printable here, once,
  // for every sink and every peer, so that no quoted text forges a line or drives a terminal.
  const std::string message = Text::printable(raw);
  // Stamped once, so that standard output, the file and the peers show the same instant.
  const std::string ts = LogFormat::timestamp(ports_.loop.now());
  writeLogLine(ts + " [LOCAL:" + identity_.localHostname + "] " + message);
  if (lifecycle_.published.isDebugMode.get()) broadcast(Wire::RemoteLog::make(ts, message).build());
}

void ShareManager::writeLogLine(const std::string& line) {
  const std::string clean = Text::printable(line);
  ports_.console.write(clean);
  if (debugLogger) debugLogger->write(clean);
}

void ShareManager::openLogFile() {
  const std::string path = LogFormat::logFileName(identity_.localHostname, ports_.loop.now());
  debugLogger = ports_.logFiles.open(path);
  lifecycle_.published.currentLogPath.set(debugLogger->absolutePath());
  ports_.console.write("DEBUG: Log file: " + debugLogger->absolutePath());
}

void ShareManager::closeLogFile() {
  lifecycle_.published.currentLogPath.set(std::nullopt);
  // Hands the queued lines to the file's writer and returns: a stalled disk must not hold
  // up stop() or a reconnect.
  debugLogger.reset();
}

void ShareManager::handleRemoteLog(const std::string& key, const std::string& text) {
  const std::string payload = DosGuard::sanitizeLogPayload(text);
  const std::string name = peerHostname(key).value_or(key);

  std::string ts;
  std::string body;
  if (Text::characterCount(payload) >= 25 && LogFormat::isTimestamp(Text::prefix(payload, 23))) {
    ts = std::string(Text::prefix(payload, 23));
    body = payload.substr(Text::prefixBytes(payload, 24));
  } else {
    ts = LogFormat::timestamp(ports_.loop.now());
    body = payload;
  }
  writeLogLine(ts + " [REMOTE:" + name + "] " + body);
}

}  // namespace lumivane
