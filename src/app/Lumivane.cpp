#include "app/Lumivane.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/HeadlessDesktop.hpp"
#include "app/LaunchAlert.hpp"
#include "app/LumivaneApp.hpp"
#include "app/NoInput.hpp"
#include "engine/CommandLine.hpp"
#include "engine/EngineControl.hpp"
#include "engine/ShareManager.hpp"
#include "platform/linux/AvahiDiscovery.hpp"
#include "platform/linux/ControlClient.hpp"
#include "platform/linux/DiskLogFiles.hpp"
#include "platform/linux/FileKeystore.hpp"
#include "platform/linux/JsonSettingsFile.hpp"
#include "platform/linux/LinuxSystem.hpp"
#include "platform/linux/SecretServicePasswords.hpp"
#include "platform/linux/StdoutLogSink.hpp"
#include "platform/linux/SystemLog.hpp"
#include "platform/linux/XdgPaths.hpp"
#include "platform/qt/ControlServer.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtFdWatcher.hpp"
#include "platform/qt/QtNetwork.hpp"
#include "platform/qt/QtSystemEvents.hpp"
#include "platform/x11/X11Clipboard.hpp"
#include "platform/x11/XrandrDisplays.hpp"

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

// Where no X server answers: no displays, no pointer.
class NoDisplays final : public Displays {
 public:
  std::vector<DisplayFrame> displays() const override { return {}; }
  Point mouseLocation() const override { return {}; }
  void setChangeHandler(std::function<void()>) override {}
};

// Where no X server answers: no clipboard to share.
class NoClipboard final : public Clipboard {
 public:
  bool isAvailable() const override { return false; }
  void enqueue(std::function<void(ClipboardAccess&)>) override {}
};

bool hasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace

int runLumivane(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Before anything else: asking for help or the version must not replace a running copy.
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    std::fputs(CommandLine::usage().c_str(), stdout);
    return 0;
  }
  if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
    std::fputs(CommandLine::versionLine().c_str(), stdout);
    return 0;
  }
  // Settings, keys and the registry of running copies live under the home; a shared folder
  // such as /tmp would let other users see or plant them.
  const auto& paths = linux_platform::XdgPaths::current();
  if (paths.configHome.empty() || paths.dataHome.empty()) {
    std::fputs(
        "Lumivane: cannot find the home directory (HOME is not set and the user has no "
        "password entry); not starting.\n",
        stderr);
    return 1;
  }
  // Without a display there is no input to share, but the copy can still be found, paired
  // and driven through `lumivane ctl` (servers, tests), so it runs without the desktop.
  if (!hasDisplay() && !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("Lumivane: no display (DISPLAY is not set); running without the desktop.\n", stderr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  // A widgets application: the status menu and windows need it, and only a GUI application
  // tells when it becomes the active one.
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  installQuitSignals(app);

  LumivaneApp shell;
  if (shell.superseded()) return 0;

  auto stderrLog = [](const std::string& line) {
    std::fprintf(stderr, "Lumivane: %s\n", line.c_str());
  };
  qt::QtEventLoop loop(&app);
  LaunchAlert launchAlert(loop);
  // Opened after the takeover, so that it reads what an older copy left.
  linux_platform::JsonSettingsFile settings(linux_platform::JsonSettingsFile::defaultPath(),
                                            stderrLog);
  settings.removeLeftoverTemporaryFiles();
  linux_platform::LinuxSystemInfo system(arguments);
  linux_platform::StdoutLogSink console;
  // Outlives the engine: at exit it waits a bounded time for the closed log file's writer.
  // Debug mode's log file goes where Linux keeps state, not into whatever working directory
  // the desktop started us in.
  linux_platform::DiskLogFiles logFiles(std::chrono::seconds(2),
                                        linux_platform::DiskLogFiles::defaultOpener(),
                                        paths.stateHome + "/lumivane");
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
  qt::QtSystemEvents systemEvents(linux_platform::writeSystemLog);

  qt::QtNetwork network(loop);
  qt::QtFdWatcher fdWatcher(&app);
  linux_platform::AvahiDiscovery discovery(loop, fdWatcher, keystoreLog);
  auto passwords = linux_platform::choosePasswordStore(keystore, keystoreLog);
  std::unique_ptr<Displays> displays = x11::XrandrDisplays::open(loop, &fdWatcher);
  if (!displays) displays = std::make_unique<NoDisplays>();
  std::unique_ptr<Clipboard> clipboard;
  if (const char* display = std::getenv("DISPLAY"); display && *display)
    clipboard = x11::X11Clipboard::open();
  if (!clipboard) clipboard = std::make_unique<NoClipboard>();
  HeadlessDesktop desktop(stderrLog);
  UnavailableInputCapture inputCapture;
  NoInputInjection inputInjection;

  ShareManager engine({.loop = loop,
                       .settings = settings,
                       .system = system,
                       .console = console,
                       .logFiles = logFiles,
                       .random = random,
                       .keystore = keystore,
                       .launchGate = launchAlert.gate(),
                       .launchContext = shell.launchContext(),
                       .systemEvents = systemEvents,
                       .network = network,
                       .discovery = discovery,
                       .passwords = *passwords.store,
                       .displays = *displays,
                       .clipboard = *clipboard,
                       .desktop = desktop,
                       .inputCapture = inputCapture,
                       .inputInjection = inputInjection});
  logTarget = &engine;

  // `lumivane ctl` reaches this copy here; without it the copy still runs.
  EngineControl control(engine);
  qt::ControlServer controlServer(control, keystoreLog);
  const auto controlPath = linux_platform::ControlClient::locate(true);
  if (controlPath.path)
    controlServer.listen(*controlPath.path);
  else
    engine.debugLog("Control: " + controlPath.error + "; 'lumivane ctl' cannot reach this copy.");

  int status = app.exec();
  engine.debugLog("Quitting.");
  return status;
}

}  // namespace lumivane::app
