/*
 * Drives the real Qt trust-prompt windows from an engine on a simulated machine and event loop.
 * build() hands QtTrustPrompts to the machine before it is built, launches it, and then creates
 * the bridge and attaches the prompts to it. request() gives a fake connection a certificate
 * fingerprint, which makes the engine queue a pending confirmation that the window shows. Timing
 * checks advance the simulated loop to test the half-second wait before Trust is enabled for each
 * new head of the queue. The first-run security prompt tests start the engine with the choice
 * unresolved and answer through the prompt's buttons and keys.
 */
#include "ui/QtTrustPrompts.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "platform/sim/InertConnection.hpp"
#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

namespace K = SettingsKeys;
using Choice = SecurityPromptAnswer::Choice;

// An engine on simulated ports whose trust prompts are the real Qt windows, on the engine's
// virtual time.
class TrustPromptsTest : public ::testing::Test {
 protected:
  TrustPromptsTest() { uiApp(); }

  // Without choiceResolved, starting the engine shows the first-run security prompt, as the last
  // test uses. Pass attach false to attach the prompts later.
  void build(bool choiceResolved = true, bool attach = true) {
    if (choiceResolved) machine.settings.set(K::securityChoiceResolved, true);
    // Set before build, so that the built engine uses these Qt prompts.
    machine.trustPromptsOverride = &prompts;
    machine.build();
    machine.finishLaunching();
    // Runs one simulated second of launch-time timers before any request.
    loop.advance(1);
    // The bridge needs the built engine, so it can only be made here.
    bridge = std::make_unique<EngineBridge>(engine(), nullptr);
    if (attach) prompts.attach(*bridge);
  }
  ShareManager& engine() { return *machine.engine; }
  void settle() { ASSERT_TRUE(lumivane::testing::drainQueuedEvents()); }

  // A device `id` greets as `name` with a certificate of fingerprint `c` repeated (or
  // `fingerprint`), and waits for the user's decision.
  void request(const std::string& id, const std::string& name, char c,
               const std::string& fingerprint = {}) {
    ShareManagerTestPeer peer(engine());
    auto& record = peer.addConnection(id, std::make_shared<sim::InertConnection>());
    // Unless an explicit fingerprint is given, it is 64 copies of c, which the window shows as 32
    // pairs.
    record.capturedFingerprint = fingerprint.empty() ? std::string(64, c) : fingerprint;
    record.claimedHostname = name;
    // Pinning is then checked against the unknown fingerprint, which queues the request for the
    // user.
    ASSERT_TRUE(peer.enforcePinning(id));
  }
  std::vector<std::string> pendingIds() const {
    std::vector<std::string> ids;
    // Ids in the engine's queue order, oldest first.
    for (const auto& c : machine.engine->view().trust.pendingConfirmations.get())
      ids.push_back(c.id);
    return ids;
  }
  // Null while no request waits.
  TrustWindow* window() const { return prompts.trustWindow(); }
  bool trustEnabled() const { return window()->trustButton()->isEnabled(); }
  std::string text(QLabel* label) const { return label->text().toStdString(); }
  // A key pressed while `target` has the keyboard.
  static void press(QWidget* target, int key) {
    // sendEvent delivers straight to target and at once, whether or not it has focus, so tests can
    // aim keys at any widget.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
  }

  // Declared first because machine and prompts are built from it; members are built in declaration
  // order.
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  QtTrustPrompts prompts{loop};
  // Null until build().
  std::unique_ptr<EngineBridge> bridge;
};

TEST_F(TrustPromptsTest, TheWindowShowsTheOldestRequestAboveOtherWindowsWithoutAClose) {
  build();
  request("AAAA-1", "studio", 'a');
  ASSERT_NE(window(), nullptr);
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(window()->windowTitle().toStdString(), "Trust New Device");
  const Qt::WindowFlags flags = window()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "without it the title bar has a close";
  for (auto hint : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                    Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint})
    EXPECT_FALSE(flags.testFlag(hint)) << hint;
  // The window manager's close is no decision.
  EXPECT_FALSE(window()->close());
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"AAAA-1"});

  EXPECT_EQ(text(window()->titleLabel()), "Trust \u201Cstudio\u201D?");
  EXPECT_EQ(text(window()->fingerprintLabel()),
            "aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa "
            "aa aa aa aa");
  EXPECT_TRUE(
      window()->fingerprintLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  // Passes if a fixed-pitch font was asked for or the resolved font is fixed-pitch.
  EXPECT_TRUE(window()->fingerprintLabel()->font().fixedPitch() ||
              QFontInfo(window()->fingerprintLabel()->font()).fixedPitch());
  EXPECT_FALSE(window()->moreWaitingLabel()->isVisible());

  // Every text, top to bottom, and Reject left of Trust.
  std::vector<std::pair<int, std::string>> shown;
  // Collects visible, non-empty labels by their vertical position in the window; the hidden "more
  // waiting" label is left out.
  for (QLabel* label : window()->findChildren<QLabel*>())
    if (label->isVisible() && !label->text().isEmpty())
      shown.emplace_back(label->mapTo(window(), QPoint(0, 0)).y(), text(label));
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> texts;
  for (const auto& [y, t] : shown)
    texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Trust \u201Cstudio\u201D?",
                       "A new device wants to connect via Lumivane.",
                       "Confirm this fingerprint matches the one shown on that device before "
                       "allowing it to control this computer.",
                       text(window()->fingerprintLabel()),
                   }));
  const QPoint reject = window()->rejectButton()->mapTo(window(), QPoint(0, 0));
  const QPoint trust = window()->trustButton()->mapTo(window(), QPoint(0, 0));
  // The buttons sit below the fingerprint, on one row, with Reject on the left.
  EXPECT_GT(reject.y(), window()->fingerprintLabel()->mapTo(window(), QPoint(0, 0)).y());
  EXPECT_EQ(reject.y(), trust.y());
  EXPECT_LT(reject.x(), trust.x());
}

TEST_F(TrustPromptsTest, TrustIsArmedHalfASecondAfterEachNewHead) {
  build();
  request("AAAA-1", "studio", 'a');
  request("BBBB-2", "attic", 'b');

  // At 0.49 s Trust is still disabled, and clicking it pins nothing.
  loop.advance(0.49);
  EXPECT_FALSE(trustEnabled());
  window()->trustButton()->click();
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"AAAA-1", "BBBB-2"}));

  // At 0.50 s Trust is enabled for the first request only.
  loop.advance(0.01);
  EXPECT_TRUE(trustEnabled());
  EXPECT_EQ(window()->trustEnabledFor(), "AAAA-1");
  window()->trustButton()->click();
  EXPECT_EQ(engine().pinnedPeerCount(), 1u);
  EXPECT_TRUE(
      machine.console.hasMessage("PIN: user TRUSTED AAAA-1 \u2014 fingerprint pinned (#146)."));

  // The next request heads the queue: Trust waits again.
  EXPECT_EQ(text(window()->titleLabel()), "Trust \u201Cattic\u201D?");
  EXPECT_FALSE(trustEnabled());
  loop.advance(0.49);
  EXPECT_FALSE(trustEnabled());
  loop.advance(0.01);
  EXPECT_TRUE(trustEnabled());
}

TEST_F(TrustPromptsTest, AHeadThatChangesWithoutADecisionIsArmedOnlyByItsOwnWait) {
  build();
  request("AAAA-1", "studio", 'a');
  request("BBBB-2", "attic", 'b');
  loop.advance(0.3);
  // The first device goes away: the second heads the queue 0.3 s into the first one's wait.
  ShareManagerTestPeer(engine()).cleanupConnection("AAAA-1");
  EXPECT_EQ(text(window()->titleLabel()), "Trust \u201Cattic\u201D?");
  EXPECT_FALSE(trustEnabled());
  // 0.5 s since the first request arrived, yet Trust stays disabled.
  loop.advance(0.2);
  EXPECT_FALSE(trustEnabled()) << "armed by the wait of the request before";
  loop.advance(0.29);
  EXPECT_FALSE(trustEnabled());
  // Enabled at 0.8 s in all, which is 0.5 s after the second request became the head.
  loop.advance(0.01);
  EXPECT_TRUE(trustEnabled());
  EXPECT_EQ(window()->trustEnabledFor(), "BBBB-2");
}

TEST_F(TrustPromptsTest, EscapeRejectsAndNoOtherKeyApproves) {
  build();
  request("AAAA-1", "studio", 'a');
  request("BBBB-2", "attic", 'b');
  loop.advance(1);
  ASSERT_TRUE(trustEnabled());

  // Keys meant for another window reach ours; none of them may trust a device.
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_T, Qt::Key_Tab}) {
    // Each key goes to the window and to its focused widget; neither may approve.
    press(window(), key);
    if (QWidget* focused = window()->focusWidget()) press(focused, key);
  }
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"AAAA-1", "BBBB-2"}));
  EXPECT_EQ(engine().pinnedPeerCount(), 0u);
  // Trust takes no focus and is not the default, so Return or Space cannot press it.
  EXPECT_EQ(window()->trustButton()->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(window()->trustButton()->isDefault());

  // Escape rejects only the head, dropping its connection and leaving the next request.
  press(window()->fingerprintLabel(), Qt::Key_Escape);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"BBBB-2"});
  EXPECT_TRUE(
      machine.console.hasMessage("PIN: user REJECTED AAAA-1 \u2014 dropping connection (#146)."));
  EXPECT_FALSE(ShareManagerTestPeer(engine()).hasConnection("AAAA-1"));

  // The last decision closes the window; the next request opens a new one.
  press(window(), Qt::Key_Escape);
  EXPECT_TRUE(pendingIds().empty());
  // Rejecting the last request closes the window; the next request opens a new one with Trust
  // disabled again.
  EXPECT_EQ(window(), nullptr);
  request("CCCC-3", "garage", 'c');
  ASSERT_NE(window(), nullptr);
  EXPECT_FALSE(trustEnabled());
}

TEST_F(TrustPromptsTest, ARequestBeforeTheWindowsMeetTheEngineShowsOnceTheyDo) {
  build(true, /*attach=*/false);
  request("AAAA-1", "studio", 'a');
  // Without attachment the request stays in the engine with no window.
  EXPECT_EQ(window(), nullptr);
  // Attaching shows the request that was already pending.
  prompts.attach(*bridge);
  ASSERT_NE(window(), nullptr);
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(text(window()->titleLabel()), "Trust \u201Cstudio\u201D?");
}

TEST_F(TrustPromptsTest, SaysHowManyMoreRequestsWait) {
  build();
  request("AAAA-1", "studio", 'a');
  for (auto [id, more] : {std::pair<const char*, const char*>{"BBBB-2", "1 more waiting"},
                          {"CCCC-3", "2 more waiting"}}) {
    request(id, id, 'c');
    EXPECT_TRUE(window()->moreWaitingLabel()->isVisible()) << more;
    // The count leaves out the head, and the head stays the oldest request.
    EXPECT_EQ(text(window()->moreWaitingLabel()), more);
    EXPECT_EQ(text(window()->titleLabel()), "Trust \u201Cstudio\u201D?");
  }
}

TEST_F(TrustPromptsTest, ScreenshotOfTwoRequests) {
  build();
  // The explicit fingerprint is used, so the 0 for c is ignored.
  request("7C1F9A20-5B8E-4D2A-9F63-0E1B2C3D4E5F", "studio-desktop", 0,
          "3f1e9c2d4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
  request("0B6D2E44-8C1A-4F7B-A3E9-5D6C7B8A9F01", "attic-laptop", 'b');
  // Advancing one second enables Trust before the screenshot.
  loop.advance(1);
  settle();
  saveScreenshot(window(), "trust-window-two-requests");
}

// --- The first-run security prompt, answered through the engine.

struct PromptCase {
  // One first-run case: the button pressed, the text typed, the expected log line and whether
  // protection results.
  const char* name;
  Choice choice;
  const char* typed;
  const char* logged;
  bool protectedAfter;
};

TEST_F(TrustPromptsTest, TheFirstRunPromptsAnswerEndsInTheEngine) {
  // Surrounding whitespace is trimmed, so the stored passphrase is "correct horse", and text that
  // is all whitespace counts as empty.
  const PromptCase cases[] = {
      {"passphrase", Choice::enablePassphrase, "  correct horse \t",
       "First-run security (#140): passphrase enabled.", true},
      {"blank", Choice::enablePassphrase, "   ",
       "First-run security (#140): Enable clicked with empty field \u2014 left unprotected.",
       false},
      {"skip", Choice::skip, "ignored",
       "First-run security (#140): user skipped \u2014 running unprotected.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own machine and loop without securityChoiceResolved, so starting shows
    // the prompt.
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    QtTrustPrompts qt{l};
    m.trustPromptsOverride = &qt;
    auto& engine = m.build();
    m.finishLaunching();
    l.advance(1);

    engine.start();
    SecurityPrompt* prompt = qt.securityPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    // Sharing waits for the answer.
    EXPECT_FALSE(engine.view().lifecycle.isRunning.get());
    prompt->passphraseField()->setText(QString::fromUtf8(c.typed));
    (c.choice == Choice::enablePassphrase ? prompt->enableButton() : prompt->skipButton())->click();
    EXPECT_TRUE(m.console.hasMessage(c.logged));
    EXPECT_EQ(engine.isUnprotected(), !c.protectedAfter);
    if (c.protectedAfter) {
      EXPECT_EQ(engine.view().passphrase.pskPassphrase.get(), "correct horse");
    }
    // Every answer, whether protected or not, marks the choice resolved and starts sharing.
    EXPECT_TRUE(m.settings.boolValue(K::securityChoiceResolved, false));
    EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
    // The machine's input records exactly one drain call.
    EXPECT_EQ(m.input.drainCalls, 1);
    EXPECT_FALSE(prompt->isVisible());
    // The prompt is removed through queued events, so they are drained before its pointer turns
    // null.
    ASSERT_TRUE(lumivane::testing::drainQueuedEvents());
    EXPECT_EQ(qt.securityPrompt(), nullptr) << "the answered prompt goes";
  }
}

TEST_F(TrustPromptsTest, TheFirstRunPromptAsksForAHiddenPassphraseAndWaitsForAnAnswer) {
  build(/*choiceResolved=*/false);
  engine().start();
  SecurityPrompt* prompt = prompts.securityPrompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->isVisible());
  // Application-modal, so it blocks the rest of the UI while it waits.
  EXPECT_EQ(prompt->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(text(prompt->messageLabel()), "Set a passphrase to secure Lumivane");
  EXPECT_EQ(text(prompt->informativeLabel()),
            "Without a shared passphrase, any device on your local network can connect to this "
            "computer and control its keyboard and mouse.\n\nSet the SAME passphrase on every "
            "machine you want to link. You can change it later in Settings.");
  QLineEdit* field = prompt->passphraseField();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->placeholderText().toStdString(), "Passphrase");
  // The field has a fixed size of 260 by 24.
  EXPECT_EQ(field->size(), QSize(260, 24));
  EXPECT_EQ(prompt->focusWidget(), field);
  EXPECT_EQ(prompt->enableButton()->text().toStdString(), "Enable Passphrase");
  EXPECT_EQ(prompt->skipButton()->text().toStdString(), "Skip (leave unprotected)");
  EXPECT_TRUE(prompt->enableButton()->isDefault());
  EXPECT_FALSE(prompt->skipButton()->isDefault());
  EXPECT_FALSE(prompt->windowFlags().testFlag(Qt::WindowCloseButtonHint));

  // Neither Escape nor a close answers it: sharing waits for one of the two buttons.
  press(field, Qt::Key_Escape);
  EXPECT_FALSE(prompt->close());
  settle();
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_FALSE(engine().view().lifecycle.isRunning.get());

  settle();
  saveScreenshot(prompt, "first-run-security-prompt");
  // Return in the field takes the default.
  field->setText("correct horse");
  // Return in the field presses Enable, the default button, which stores the passphrase and starts
  // sharing.
  press(field, Qt::Key_Return);
  EXPECT_FALSE(engine().isUnprotected());
  EXPECT_TRUE(engine().view().lifecycle.isRunning.get());
}

}  // namespace
}  // namespace lumivane::ui::test
