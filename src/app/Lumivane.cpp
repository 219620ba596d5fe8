#include "app/Lumivane.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ShareManager.hpp"
#include "platform/linux/FileKeystore.hpp"
#include "platform/linux/JsonSettingsFile.hpp"
#include "platform/linux/LinuxSystem.hpp"
#include "platform/qt/QtEventLoop.hpp"

namespace lumivane::app {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// Turns SIGINT and SIGTERM into an orderly quit of the event loop.
void installQuitSignals(QCoreApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte;
    [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
    app.quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int runLumivane(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  installQuitSignals(app);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto stderrLog = [](const std::string& line) {
    std::fprintf(stderr, "Lumivane: %s\n", line.c_str());
  };

  qt::QtEventLoop loop(&app);
  linux_platform::JsonSettingsFile settings(linux_platform::JsonSettingsFile::defaultPath(),
                                            stderrLog);
  linux_platform::LinuxSystemInfo system(arguments);
  linux_platform::StdoutConsole console;
  linux_platform::SystemRandom random;
  // The keystore speaks mostly during sharing start, once the engine's log exists.
  ShareManager* logTarget = nullptr;
  auto keystoreLog = [&](const std::string& line) {
    if (logTarget)
      logTarget->debugLog(line);
    else
      stderrLog(line);
  };
  linux_platform::FileKeystore keystore(linux_platform::FileKeystore::defaultDirectory(),
                                        keystoreLog);

  ShareManager engine({loop, settings, system, console, random, keystore});
  logTarget = &engine;
  engine.debugLog("Lumivane " + engine.version.get() + " ready [ID: " + engine.deviceId + "]");

  int status = app.exec();
  engine.debugLog("Quitting.");
  return status;
}

}  // namespace lumivane::app
