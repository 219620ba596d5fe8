#include "platform/qt/QtSystemEvents.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <chrono>
#include <cstdlib>

#include "support/ChildProcess.hpp"
#include "support/QtApp.hpp"

namespace lumivane::qt {
namespace {

using testing::qtApp;
using testing::spinUntil;

TEST(QtSystemEvents, SleepIsLearntFromLogindOnTheSystemBus) {
  // A private bus stands in for the system bus, and this test for logind.
  test::ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                            {});
  ASSERT_TRUE(daemon.waitForOutput("\n", 10)) << daemon.output();
  const std::string address = daemon.output().substr(0, daemon.output().find('\n'));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

  qtApp();
  QDBusConnection logind =
      QDBusConnection::connectToBus(QString::fromStdString(address), "fake-logind");
  ASSERT_TRUE(logind.isConnected());
  ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
  // A marker signal from the same sender, heard on the same connection as the adapter: once it
  // has arrived, so has everything sent before it. Subscribed before the adapter is, so that
  // its subscription is in place once the adapter's is.
  auto* marker = new QObject;
  QPointer<QObject> markerAlive(marker);
  ASSERT_TRUE(QDBusConnection::systemBus().connect({}, "/lumivane/test", "org.lumivane.Test",
                                                   "Marker", marker, SLOT(deleteLater())));

  std::vector<std::string> log;
  QtSystemEvents events([&](const std::string& line) { log.push_back(line); });
  int sleeps = 0;
  events.observeSystemSleep([&] { ++sleeps; });
  events.observeSystemSleep([&] { sleeps += 10; });
  EXPECT_TRUE(log.empty()) << log.front();

  auto prepareForSleep = [&](bool starting) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << starting;
    return logind.send(signal);
  };
  // The subscription reaches the bus asynchronously, so a signal sent at once may pass before
  // it: announce sleep until the handlers hear it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sleeps == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(prepareForSleep(true));
    spinUntil([&] { return sleeps != 0; }, 1);
  }
  ASSERT_NE(sleeps, 0) << "the sleep announcement never arrived";
  EXPECT_EQ(sleeps % 11, 0) << "every handler runs once per announcement";
  // A wake-up is not a sleep: it reaches no handler, while a later announcement still does.
  const int before = sleeps;
  ASSERT_TRUE(prepareForSleep(false));
  ASSERT_TRUE(prepareForSleep(true));
  ASSERT_TRUE(
      logind.send(QDBusMessage::createSignal("/lumivane/test", "org.lumivane.Test", "Marker")));
  EXPECT_TRUE(spinUntil([&] { return markerAlive.isNull(); }, 10));
  EXPECT_EQ(sleeps, before + 11);
  QDBusConnection::disconnectFromBus("fake-logind");
}

TEST(QtSystemEvents, ActivationFollowsTheApplicationState) {
  qtApp();

  QtSystemEvents events(nullptr);
  int activations = 0;
  events.observeApplicationActivation([&] { ++activations; });

  QWindow window;
  window.show();
  window.requestActivate();
  EXPECT_TRUE(spinUntil([&] { return activations > 0; }, 10))
      << "state " << QGuiApplication::applicationState();
}

}  // namespace
}  // namespace lumivane::qt
