#include "app/Lumivane.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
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
#include "app/PerUserUpdateApplier.hpp"
#include "app/QtUpdateDialogs.hpp"
#include "app/UpdateChecker.hpp"
#include "engine/BuildInfo.hpp"
#include "engine/CommandLine.hpp"
#include "engine/EngineControl.hpp"
#include "engine/LoginItemModel.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/linux/AvahiDiscovery.hpp"
#include "platform/linux/ControlClient.hpp"
#include "platform/linux/DiskLogFiles.hpp"
#include "platform/linux/FileKeystore.hpp"
#include "platform/linux/JsonSettingsFile.hpp"
#include "platform/linux/LinuxSystem.hpp"
#include "platform/linux/LoginItem.hpp"
#include "platform/linux/SecretServicePasswords.hpp"
#include "platform/linux/StdoutLogSink.hpp"
#include "platform/linux/SystemLog.hpp"
#include "platform/linux/UpdateInstaller.hpp"
#include "platform/linux/UpdateSignature.hpp"
#include "platform/linux/XdgPaths.hpp"
#include "platform/qt/ControlServer.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtFdWatcher.hpp"
#include "platform/qt/QtNetwork.hpp"
#include "platform/qt/QtSystemEvents.hpp"
#include "platform/qt/QtUpdateFeed.hpp"
#include "platform/qt/QtWorker.hpp"
#include "platform/x11/X11Clipboard.hpp"
#include "platform/x11/XConnection.hpp"
#include "platform/x11/XInputCapture.hpp"
#include "platform/x11/XTestInjection.hpp"
#include "platform/x11/XrandrDisplays.hpp"
#include "ui/Alerts.hpp"
#include "ui/DesktopUi.hpp"
#include "ui/EngineBridge.hpp"
#include "ui/HeadsUpWindows.hpp"
#include "ui/QtFocus.hpp"
#include "ui/QtTrustPrompts.hpp"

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
  if (auto why = paths.unsafeFolder()) {
    std::fprintf(stderr,
                 "Lumivane: %s; another user could plant or swap its settings and keys there. "
                 "Not starting.\n",
                 why->c_str());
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
  if (settings.refusal()) {
    std::fprintf(stderr, "Lumivane: the settings file was refused (%s). Not starting.\n",
                 settings.refusal()->c_str());
    return 1;
  }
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
  // The password store also runs on the keyring worker's thread; its lines hop to the loop.
  QThread* const loopThread = QThread::currentThread();
  auto keystoreLog = [&](const std::string& line) {
    if (QThread::currentThread() != loopThread) {
      loop.post([&, line] {
        if (logTarget)
          logTarget->debugLog(line);
        else
          stderrLog(line);
      });
      return;
    }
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
  linux_platform::AvahiDiscovery discovery(loop, keystoreLog);
  auto passwords = linux_platform::choosePasswordStore(keystore, keystoreLog);
  // One X connection serves the displays, the input capture and the injection.
  std::unique_ptr<Displays> displays;
  std::unique_ptr<InputCapture> inputCapture;
  std::unique_ptr<InputInjection> inputInjection;
  if (auto x11 = x11::XConnection::open(loop, &fdWatcher)) {
    displays = std::make_unique<x11::XrandrDisplays>(x11);
    inputCapture = std::make_unique<x11::XInputCapture>(x11, keystoreLog);
    std::string whyNot;
    inputInjection = x11::XTestInjection::create(x11, keystoreLog, &whyNot);
    if (!inputInjection)
      stderrLog("X11 injection: " + whyNot + "; peers cannot control this copy.");
  } else {
    stderrLog("No X display to talk to: input is neither captured nor injected.");
  }
  if (!displays) displays = std::make_unique<NoDisplays>();
  std::unique_ptr<Clipboard> clipboard;
  if (const char* display = std::getenv("DISPLAY"); display && *display)
    clipboard = x11::X11Clipboard::open();
  if (!clipboard) clipboard = std::make_unique<NoClipboard>();
  if (!inputCapture) inputCapture = std::make_unique<UnavailableInputCapture>();
  if (!inputInjection) inputInjection = std::make_unique<NoInputInjection>();
  HeadlessDesktop desktop(stderrLog);
  const QString platform = QGuiApplication::platformName();
  const bool hasDesktop = platform != "offscreen" && platform != "minimal";
  // With a desktop the trust prompts are windows, which meet the engine once it exists.
  std::unique_ptr<ui::QtTrustPrompts> trustWindows;
  if (hasDesktop) trustWindows = std::make_unique<ui::QtTrustPrompts>(loop);
  TrustPrompts& trustPrompts = trustWindows ? static_cast<TrustPrompts&>(*trustWindows)
                                            : static_cast<TrustPrompts&>(desktop);
  // The heads-up windows and the dimming, where an X11 desktop can show them.
  std::unique_ptr<ui::HeadsUpWindows> headsUpWindows;
  if (platform == "xcb") headsUpWindows = std::make_unique<ui::HeadsUpWindows>(keystoreLog);
  HeadsUp& headsUp = headsUpWindows ? static_cast<HeadsUp&>(*headsUpWindows) : desktop;
  Overlays& overlays = headsUpWindows ? static_cast<Overlays&>(*headsUpWindows) : desktop;
  // Whether one of our windows holds the keyboard (no crossing then), as the application knows.
  ui::QtFocus windowFocus;
  Focus& focus = hasDesktop ? static_cast<Focus&>(windowFocus) : desktop;
  // Key derivations, two at a time; keyring calls, one at a time and in order. Both wait for
  // their jobs when they go, after the engine and before the stores the jobs use.
  qt::QtWorker worker(loop, 2);
  qt::QtWorker keyringWorker(loop, 1);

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
                       .trustPrompts = trustPrompts,
                       .headsUp = headsUp,
                       .overlays = overlays,
                       .focus = focus,
                       .inputCapture = *inputCapture,
                       .inputInjection = *inputInjection,
                       .worker = worker,
                       .keyringWorker = keyringWorker});
  logTarget = &engine;

  // `lumivane ctl` reaches this copy here; without it the copy still runs.
  EngineControl control(engine);
  qt::ControlServer controlServer(control, keystoreLog);
  const auto controlPath = linux_platform::ControlClient::locate(true);
  if (controlPath.path)
    controlServer.listen(*controlPath.path);
  else
    engine.debugLog("Control: " + controlPath.error + "; 'lumivane ctl' cannot reach this copy.");

  // "Start at Login": the autostart entry, kept fresh whenever the application becomes active.
  linux_platform::LoginItem loginItem(linux_platform::LoginItem::defaultAutostartDirectory(paths),
                                      linux_platform::LoginItem::currentExecutable());
  LoginItemModel loginItems(
      {.items = loginItem,
       .loop = loop,
       .launchGate = launchAlert.gate(),
       .present =
           [hasDesktop, &engine](const LoginItemModel::Alert& alert, auto then) {
             // Without a desktop nobody could dismiss a window.
             if (!hasDesktop) {
               engine.debugLog(alert.title + ": " + alert.text);
               return;
             }
             ui::presentAlert(alert.title, alert.text, alert.buttons, std::move(then));
           },
       .systemLog = linux_platform::writeSystemLog,
       .openLoginItemsSettings = {}});
  if (loginItem.needsRepair())
    engine.debugLog(
        "Start at Login: the autostart entry starts another program file; turning "
        "Start at Login on again points it at this one.");
  else if (loginItem.pointAtStablePath())
    engine.debugLog("Start at Login: the autostart entry now starts " + loginItem.program() +
                    ", whichever version is current.");
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                   [&loginItems](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) loginItems.refresh(true);
                   });
  control.setLoginItems(&loginItems);

  // The desktop: the status icon or its fallback window, the settings window and the updater's
  // dialogs. Without a display the copy runs as before, driven by `lumivane ctl`.
  std::unique_ptr<QtUpdateDialogs> updateDialogs;
  std::unique_ptr<qt::QtUpdateFeed> updateFeed;
  std::unique_ptr<PerUserUpdateApplier> updateApplier;
  std::unique_ptr<UpdateChecker> updateChecker;
  std::unique_ptr<ui::EngineBridge> bridge;
  std::unique_ptr<ui::DesktopUi> desktopUi;
  if (hasDesktop) {
    updateDialogs = std::make_unique<QtUpdateDialogs>();
    updateFeed = std::make_unique<qt::QtUpdateFeed>(&app);
    updateApplier = std::make_unique<PerUserUpdateApplier>(
        linux_platform::UpdateInstaller::rootOf(linux_platform::LoginItem::currentExecutable()),
        linux_platform::builtInUpdateKey(), std::filesystem::temp_directory_path(),
        [&app] { app.quit(); }, [&engine](const std::string& line) { engine.debugLog(line); });
    updateChecker = std::make_unique<UpdateChecker>(
        loop, *updateFeed, *updateDialogs, *updateApplier, BuildInfo::version(),
        settings.text(SettingsKeys::updateManifestURL)
            .value_or(UpdateChecker::kDefaultManifestAddress));
    updateChecker->isBusy = [&engine] { return engine.view().handoff.isSessionActive.get(); };
    updateChecker->start();

    bridge = std::make_unique<ui::EngineBridge>(engine, &loginItems);
    trustWindows->attach(*bridge);
    desktopUi = std::make_unique<ui::DesktopUi>(
        *bridge, ui::DesktopUi::Options{
                     .checkForUpdates = [&updateChecker] { updateChecker->check(true); },
                     .drainOwnSecureInput = {},
                     .quit = {},
                     .trayAvailable = {},
                 });
    desktopUi->show();
  } else {
    engine.debugLog("Desktop: no display; running without the status icon.");
  }

  int status = app.exec();
  engine.debugLog("Quitting.");
  return status;
}

}  // namespace lumivane::app
