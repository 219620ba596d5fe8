/*
 * Drives the Qt system-event adapter against a real D-Bus daemon, started as a child process in
 * place of the system bus, and against an offscreen window. It checks that a sleep announcement
 * from the login manager, and an application becoming active, reach the observers registered on
 * the adapter.
 */
#include "platform/qt/QtSystemEvents.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cstdlib>

#include "support/ChildProcess.hpp"

namespace lumivane::qt {
namespace {

// Runs the Qt event loop until `done` holds; false at the deadline.
template <class Done>
bool processEventsUntil(Done done, double seconds) {
  // Each pass processes pending events for at most 50 ms before the deadline is checked again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

TEST(QtSystemEvents, SleepIsLearntFromLogindOnTheSystemBus) {
  // A private bus stands in for the system bus, and this test for logind.
  test::ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                            {});
  ASSERT_TRUE(daemon.waitForOutput("\n", 10)) << daemon.output();
  // The daemon prints its address as its first line; everything before the first newline is taken.
  // Setting it as the system bus address makes the adapter connect to this daemon.
  const std::string address = daemon.output().substr(0, daemon.output().find('\n'));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

  int argc = 1;
  char name[] = "lumivane_platform_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QDBusConnection logind =
      QDBusConnection::connectToBus(QString::fromStdString(address), "fake-logind");
  ASSERT_TRUE(logind.isConnected());
  // This connection takes the login manager's well-known name, so the signals below are sent by
  // the owner of that name.
  ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

  std::vector<std::string> log;
  QtSystemEvents events([&](const std::string& line) { log.push_back(line); });
  int sleeps = 0;
  events.observeSystemSleep([&] { ++sleeps; });
  // Two observers, one adding 1 and one adding 10: the expected total of 11 shows each ran exactly
  // once.
  events.observeSystemSleep([&] { sleeps += 10; });
  EXPECT_TRUE(log.empty()) << log.front();

  // False is sent before true, and only true may reach the handlers; a call for the false signal
  // would push the total past 11.
  for (bool starting : {false, true}) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << starting;
    ASSERT_TRUE(logind.send(signal));
  }
  // The wake-up (false) came first; only the announcement of sleep reaches the handlers.
  EXPECT_TRUE(processEventsUntil([&] { return sleeps != 0; }, 10));
  EXPECT_EQ(sleeps, 11);
  QDBusConnection::disconnectFromBus("fake-logind");
}

TEST(QtSystemEvents, ActivationFollowsTheApplicationState) {
  int argc = 1;
  char name[] = "lumivane_platform_tests";
  char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);

  QtSystemEvents events(nullptr);
  int activations = 0;
  events.observeApplicationActivation([&] { ++activations; });

  QWindow window;
  window.show();
  window.requestActivate();
  EXPECT_TRUE(processEventsUntil([&] { return activations > 0; }, 10))
      << "state " << QGuiApplication::applicationState();
}

}  // namespace
}  // namespace lumivane::qt
