#include "core/common/Text.hpp"
#include "core/shell/LogFormat.hpp"
#include "core/wire/DosGuard.hpp"
#include "engine/ShareManager.hpp"

namespace lumivane {

void ShareManager::debugLog(const std::string& message) {
  const std::string ts = LogFormat::timestamp(ports_.loop.now());
  ports_.console.printLine(ts + " [LOCAL:" + identity_.localHostname + "] " + message);
  if (debugLogger) debugLogger->write("[LOCAL:" + identity_.localHostname + "]", message);
  if (lifecycle_.published.isDebugMode.get()) broadcast(Wire::RemoteLog::make(ts, message).build());
}

void ShareManager::openLogFile() {
  const std::string path = LogFormat::logFileName(identity_.localHostname, ports_.loop.now());
  lifecycle_.published.currentLogPath.set(path);
  auto logger = std::make_unique<DebugLogger>(
      [&loop = ports_.loop] { return loop.now(); },
      [&console = ports_.console](const std::string& line) { console.printLine(line); });
  logger->open(path);
  debugLogger = std::move(logger);
}

void ShareManager::closeLogFile() {
  lifecycle_.published.currentLogPath.set(std::nullopt);
  if (debugLogger) {
    debugLogger->close();
    debugLogger.reset();  // writes what is queued before the thread ends
  }
}

void ShareManager::handleRemoteLog(const std::string& key, const std::string& text) {
  const std::string payload = DosGuard::sanitizeLogPayload(text);
  auto host = connections_.peerHostnames.find(key);
  const std::string& name = host != connections_.peerHostnames.end() ? host->second : key;

  std::string ts;
  std::string body;
  if (Text::characterCount(payload) >= 25 && LogFormat::isTimestamp(Text::prefix(payload, 23))) {
    ts = std::string(Text::prefix(payload, 23));
    body = payload.substr(Text::prefixBytes(payload, 24));
  } else {
    ts = LogFormat::timestamp(ports_.loop.now());
    body = payload;
  }
  const std::string line = ts + " [REMOTE:" + name + "] " + body;
  ports_.console.printLine(line);
  if (debugLogger) debugLogger->writeRaw(line);
}

}  // namespace lumivane
