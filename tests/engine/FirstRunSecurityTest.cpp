/*
 * Tests the first-run security prompt. On a fresh installation start() holds sharing back until
 * the user sets a passphrase or skips; the answer is then logged, the fact that a choice was made
 * is stored, any passphrase is applied, and the start carries on. Further cases cover repeated
 * starts, a stop while the prompt is up, a passphrase already in force, a password store that
 * answers late, and a desktop that cannot answer prompts. The fixture's build() finishes launching
 * and advances a second before any start. Cases that need a clean slate make their own loop and
 * machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/PskStore.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

namespace K = SettingsKeys;
using Choice = SecurityPromptAnswer::Choice;

// Whole log lines written by the answer, compared exactly.
const std::string kEnabled = "First-run security (#140): passphrase enabled.";
const std::string kEmpty =
    "First-run security (#140): Enable clicked with empty field \u2014 left unprotected.";
const std::string kSkipped = "First-run security (#140): user skipped \u2014 running unprotected.";
const std::string kDeferred =
    "First-run security (#140): deferring start() until launch settles (#227).";

// A first start on a fresh installation: nothing chosen yet, the launch already settled.
class FirstRunSecurity : public ::testing::Test {
 protected:
  ShareManager& build() {
    auto& engine = machine.build();
    machine.finishLaunching();
    loop.advance(1);
    return engine;
  }
  ShareManager& engine() { return *machine.engine; }
  bool running() { return engine().view().lifecycle.isRunning.get(); }
  // Reads the persisted flag, taking false when it is absent.
  bool choiceStored() const { return machine.settings.boolValue(K::securityChoiceResolved, false); }
  std::size_t prompts() const { return machine.desktop.securityPromptsShown; }
  bool promptOpen() const { return machine.desktop.securityPromptAnswer != nullptr; }
  // Lines logged with one of the texts the prompt's answer writes, in order.
  std::vector<std::string> answerLines() const {
    std::vector<std::string> out;
    for (const auto& m : machine.console.messages())
      if (m == kEnabled || m == kEmpty || m == kSkipped) out.push_back(m);
    return out;
  }
  // How often start() got as far as the banner, which stands alone on standard output.
  std::size_t banners() const {
    auto all = machine.console.lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const std::string& m) { return m.starts_with("Lumivane v"); }));
  }

  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
};

struct AnswerCase {
  const char* name;
  Choice choice;
  std::string typed;
  std::string logged;
  bool protectedAfter;
  std::string passphrase;
};

TEST_F(FirstRunSecurity, EachAnswerIsLoggedStoredAndThenSharingStarts) {
  // Typed text is trimmed of surrounding whitespace, Unicode spaces and separators included, while
  // inner blanks stay. An empty or blank field with Enable chosen leaves the engine unprotected,
  // and skip ignores the text.
  const AnswerCase cases[] = {
      {"passphrase, trimmed", Choice::enablePassphrase, " \t correct horse \r\n", kEnabled, true,
       "correct horse"},
      {"inner blanks kept", Choice::enablePassphrase, "\u00a0two words\u3000", kEnabled, true,
       "two words"},
      {"empty field", Choice::enablePassphrase, "", kEmpty, false, ""},
      {"blank field counts as empty", Choice::enablePassphrase, "  \t\n\u2028 ", kEmpty, false, ""},
      {"skipped, the text typed is ignored", Choice::skip, "typed then skipped", kSkipped, false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh loop and machine per case, because a stored choice would stop the prompt from
    // appearing again.
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    auto& engine = m.build();
    m.finishLaunching();
    l.advance(1);
    int announced = 0;
    // The observer counts announcements of the resolved choice while the watch handle lives;
    // exactly one is expected.
    auto watch = engine.view().passphrase.securityChoiceResolved.observe([&] { ++announced; });

    engine.start();
    // Sharing waits for the answer.
    ASSERT_EQ(m.desktop.securityPromptsShown, 1u);
    EXPECT_FALSE(engine.view().lifecycle.isRunning.get());
    // The keyboard is not drained before the answer arrives.
    EXPECT_EQ(m.input.drainCalls, 0);

    m.desktop.answerSecurityPrompt(c.choice, c.typed);
    EXPECT_EQ(m.input.drainCalls, 1) << "our own secret field must not keep the keyboard";
    EXPECT_TRUE(m.console.hasMessage(c.logged));
    EXPECT_EQ(engine.isUnprotected(), !c.protectedAfter);
    EXPECT_EQ(engine.view().passphrase.pskEnabled.get(), c.protectedAfter);
    EXPECT_EQ(engine.view().passphrase.pskPassphrase.get(), c.passphrase);
    EXPECT_TRUE(m.settings.boolValue(K::securityChoiceResolved, false));
    EXPECT_TRUE(engine.view().passphrase.securityChoiceResolved.get());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(engine.view().lifecycle.isRunning.get());
    // The answer comes before the banner of the start it held back.
    const auto all = m.console.messages();
    const auto answer = std::find(all.begin(), all.end(), c.logged);
    const auto banner = std::find_if(all.begin(), all.end(), [](const std::string& line) {
      return line.starts_with("Lumivane v");
    });
    // Both are iterators into the same log, so comparing them checks that the answer line came
    // first.
    EXPECT_LT(answer, banner);

    // The passphrase went through its normal handling: it is kept in the password store.
    l.runPending();
    EXPECT_EQ(PskStore::loadFrom(std::nullopt, m.keystore).passphrase, c.passphrase);
  }
}

TEST_F(FirstRunSecurity, AnsweredOnceItIsNeverAskedAgain) {
  build();
  engine().start();
  // A blank passphrase with Enable chosen still resolves the choice and leaves the engine
  // unprotected.
  machine.desktop.answerSecurityPrompt(Choice::enablePassphrase, "   ");
  ASSERT_TRUE(engine().isUnprotected());

  // A later start, by the user or by a reconnect, goes straight on.
  engine().stop();
  engine().start();
  EXPECT_TRUE(running());
  // So does the next launch of the program on the same settings.
  machine.engine.reset();
  machine.system.args = {"--start"};
  machine.build();
  loop.advance(1);
  EXPECT_TRUE(running());
  EXPECT_FALSE(machine.console.hasMessage(kDeferred));
  EXPECT_EQ(prompts(), 1u);
}

TEST_F(FirstRunSecurity, APassphraseAlreadyInForceResolvesTheChoiceWithoutAsking) {
  machine.settings.set(K::pskEnabled, true);
  ASSERT_EQ(PskStore::save(machine.keystore, "correct horse"), KeystoreStatus::success);
  build();

  engine().start();
  EXPECT_EQ(prompts(), 0u);
  EXPECT_TRUE(choiceStored());
  EXPECT_TRUE(engine().view().passphrase.securityChoiceResolved.get());
  EXPECT_TRUE(running());
  // No answer line is written, since nothing was asked.
  EXPECT_TRUE(answerLines().empty());
}

TEST_F(FirstRunSecurity, WaitsForThePassphraseStoreBeforeDecidingToAsk) {
  // The store answers two seconds after it was asked; whether a passphrase is in force is
  // unknown until then.
  struct Case {
    const char* name;
    std::string stored;
    bool asks;
  } cases[] = {{"a passphrase is stored", "correct horse", false}, {"none is stored", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimEventLoop l;
    sim::SimMachine m{l};
    m.settings.set(K::pskEnabled, true);
    if (!c.stored.empty()) PskStore::save(m.keystore, c.stored);
    // The worker's replies are delayed two seconds, so the keystore lookup finishes only after the
    // second advance.
    m.worker.delaySeconds = 2;
    m.system.args = {"--start"};
    auto& engine = m.build();
    m.finishLaunching();
    l.advance(1);
    // One second in, the answer is still unknown: no prompt, no sharing, and a waiting message.
    EXPECT_EQ(m.desktop.securityPromptsShown, 0u);
    EXPECT_FALSE(engine.view().lifecycle.isRunning.get());
    EXPECT_TRUE(
        m.console.hasMessage("First-run security: waiting for the password store to tell whether "
                             "a passphrase is set before sharing starts."));

    l.advance(1);
    // Two seconds in, the lookup has returned. A stored passphrase lets sharing start and marks
    // the choice resolved; none brings up the prompt and leaves the choice open.
    EXPECT_EQ(m.desktop.securityPromptsShown, c.asks ? 1u : 0u);
    EXPECT_EQ(engine.view().lifecycle.isRunning.get(), !c.asks);
    EXPECT_EQ(m.settings.boolValue(K::securityChoiceResolved, false), !c.asks);
  }
}

TEST_F(FirstRunSecurity, StartsAskedForWhileThePromptIsUpShareOneAnswer) {
  build();
  engine().start();
  // A second start while the prompt is open must not show another prompt or start twice later, so
  // there is one banner and one answer line.
  engine().start();
  EXPECT_EQ(prompts(), 1u);
  machine.desktop.answerSecurityPrompt(Choice::skip);
  EXPECT_EQ(banners(), 1u);
  EXPECT_TRUE(running());
  EXPECT_EQ(answerLines(), std::vector<std::string>{kSkipped});
}

TEST_F(FirstRunSecurity, AStopWhileThePromptIsUpCallsOffTheStartButKeepsTheAnswer) {
  build();
  engine().start();
  // stopByUser calls off the pending start; the answer given afterwards is still stored and
  // applied, but sharing stays off.
  engine().stopByUser();
  machine.desktop.answerSecurityPrompt(Choice::enablePassphrase, "correct horse");
  EXPECT_FALSE(running());
  EXPECT_EQ(banners(), 0u);
  EXPECT_TRUE(choiceStored());
  EXPECT_FALSE(engine().isUnprotected());

  // Started again before the answer came, it goes on with the answer.
  sim::SimEventLoop l;
  sim::SimMachine m{l};
  auto& again = m.build();
  m.finishLaunching();
  l.advance(1);
  // On a fresh machine, a plain stop and a new start before the answer: the new start takes the
  // answer and sharing runs, with one prompt throughout.
  again.start();
  again.stop();
  again.start();
  m.desktop.answerSecurityPrompt(Choice::skip);
  EXPECT_TRUE(again.view().lifecycle.isRunning.get());
  EXPECT_EQ(m.desktop.securityPromptsShown, 1u);
}

TEST_F(FirstRunSecurity, WithNobodyToAnswerSharingStartsAndTheChoiceStaysOpen) {
  // Prompts cannot be answered, so start() goes on unprotected at once, without storing a choice
  // or draining the keyboard.
  machine.desktop.canAnswerPrompts = false;
  build();
  engine().start();
  EXPECT_TRUE(running());
  EXPECT_FALSE(choiceStored());
  EXPECT_FALSE(engine().view().passphrase.securityChoiceResolved.get());
  EXPECT_TRUE(answerLines().empty());
  EXPECT_EQ(machine.input.drainCalls, 0);

  // Asked again at the next start, until a passphrase is set some other way.
  engine().stop();
  engine().start();
  // The prompt is still shown at each start, so the count reaches 2; once a passphrase is set and
  // enabled, the next start resolves the choice without a third prompt.
  EXPECT_EQ(prompts(), 2u);
  engine().setPskPassphrase("correct horse");
  engine().setPskEnabled(true);
  engine().stop();
  engine().start();
  EXPECT_EQ(prompts(), 2u);
  EXPECT_TRUE(choiceStored());
}

}  // namespace
}  // namespace lumivane
