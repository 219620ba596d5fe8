#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/LoginItemModel.hpp"
#include "engine/SettingsKeys.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/QtApp.hpp"
#include "support/ShareManagerTestPeer.hpp"
#include "ui/EngineBridge.hpp"

namespace lumivane::ui::test {

// The widgets need an application object of the widgets kind, made before any test's.
inline QApplication& uiApp() {
  static int argc = 1;
  static char name[] = "lumivane-ui-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Saves a picture of `widget` for people to look at (LUMIVANE_SCREENSHOT_DIR, else the
// working directory's "screens").
inline void saveScreenshot(QWidget* widget, const std::string& name) {
  const char* dir = std::getenv("LUMIVANE_SCREENSHOT_DIR");
  const QString folder = dir && *dir ? QString(dir) : QDir::current().filePath("screens");
  QDir().mkpath(folder);
  if (widget->isWindow()) widget->adjustSize();
  widget->grab().save(folder + "/" + QString::fromStdString(name) + ".png");
}

// A login item whose state a test sets, counting how often it is read.
class FakeLoginItems final : public LoginItems {
 public:
  State current = State::notRegistered;
  std::optional<std::string> failure;
  mutable int reads = 0;
  std::vector<bool> requests;

  State state() const override {
    ++reads;
    return current;
  }
  std::optional<std::string> setEnabled(bool enabled) override {
    requests.push_back(enabled);
    if (failure) return failure;
    current = enabled ? State::enabled : State::notRegistered;
    return std::nullopt;
  }
};

// One engine on simulated ports, the login-item model and the bridge the windows use.
class UiFixture : public ::testing::Test {
 public:
  UiFixture() {
    uiApp();
    machine.settings.set(SettingsKeys::securityChoiceResolved, true);
    machine.build();
    login = std::make_unique<LoginItemModel>(LoginItemModel::Ports{
        .items = loginItems,
        .loop = loop,
        .launchGate = machine.launchGate,
        .present = [this](const LoginItemModel::Alert& alert,
                          auto) { alerts.push_back(alert.title + ": " + alert.text); },
        .systemLog = [this](const std::string& line) { systemLog.push_back(line); },
        .openLoginItemsSettings = {}});
    bridge = std::make_unique<EngineBridge>(engine(), login.get());
  }

  ShareManager& engine() { return *machine.engine; }
  ShareManagerTestPeer peer() { return ShareManagerTestPeer(engine()); }
  // Lets queued signals and deferred deletions run.
  void settle() { ASSERT_TRUE(lumivane::testing::drainQueuedEvents()); }
  bool logged(const std::string& message) const { return machine.console.hasMessage(message); }

  void saveScreenshot(QWidget* widget, const std::string& name) {
    settle();
    ::lumivane::ui::test::saveScreenshot(widget, name);
  }

  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  FakeLoginItems loginItems;
  std::vector<std::string> alerts;
  std::vector<std::string> systemLog;
  std::unique_ptr<LoginItemModel> login;
  std::unique_ptr<EngineBridge> bridge;
};

// A menu's actions as one line each: "---" for a separator, else the text, " (off)" when
// disabled, and "[x]"/"[ ]" before a check box.
inline std::vector<std::string> rendered(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      out.push_back("---");
      continue;
    }
    std::string line;
    if (action->isCheckable()) line += action->isChecked() ? "[x] " : "[ ] ";
    line += action->text().toStdString();
    if (!action->isEnabled()) line += " (off)";
    out.push_back(line);
  }
  return out;
}

inline QAction* actionNamed(QMenu* menu, const std::string& text) {
  for (QAction* action : menu->actions())
    if (action->text().toStdString() == text) return action;
  return nullptr;
}

}  // namespace lumivane::ui::test
