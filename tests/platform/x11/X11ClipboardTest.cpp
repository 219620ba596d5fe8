#include "platform/x11/X11Clipboard.hpp"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/SettingsKeys.hpp"
#include "engine/ShareManager.hpp"
#include "platform/qt/QtEventLoop.hpp"
#include "platform/qt/QtWorker.hpp"
#include "platform/sim/MemorySettingsStore.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimDiscovery.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimKeystore.hpp"
#include "platform/sim/SimLog.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "platform/sim/SimSystem.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"
#include "support/Xvfb.hpp"

// Xlib's macros clash with Qt and gtest names; it comes last.
#include <X11/Xlib.h>

namespace lumivane::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using testing::run;

// More than a mebibyte of text, with multi-byte characters, so it only travels in pieces.
std::string largeText() {
  std::string out;
  for (int line = 0; out.size() <= (1 << 20) + 4096; ++line)
    out += "line " + std::to_string(line) + ": caf\u00e9 \u2713 \U0001F600\n";
  return out;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run({"sh", "-c", "command -v Xvfb && command -v xclip"}) != 0)
      GTEST_SKIP() << "Xvfb or xclip is not installed (scripts/deps.sh installs them)";
    server_ = std::make_unique<testing::Xvfb>();
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    clipboard_ = X11Clipboard::open(server_->name());
    ASSERT_TRUE(clipboard_);
  }
  void TearDown() override {
    clipboard_.reset();
    server_.reset();
  }

  // Runs `fn` on the clipboard's queue and waits for its result.
  template <class Fn>
  auto onQueue(Fn fn) -> std::optional<decltype(fn(std::declval<ClipboardAccess&>()))> {
    using T = decltype(fn(std::declval<ClipboardAccess&>()));
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    clipboard_->enqueue([promise, fn](ClipboardAccess& board) { promise->set_value(fn(board)); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return result.get();
  }
  std::int64_t changeCount() {
    return onQueue([](ClipboardAccess& b) { return b.changeCount(); }).value_or(-1);
  }
  std::optional<std::string> readText() {
    return onQueue([](ClipboardAccess& b) { return b.readText(); }).value_or(std::nullopt);
  }
  void writeText(const std::string& text) {
    onQueue([text](ClipboardAccess& b) {
      b.writeText(text);
      return true;
    });
  }
  // Waits until the clipboard has changed since `count`; false when it did not in time.
  bool changedSince(std::int64_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline)
      if (changeCount() > count) return true;
    return false;
  }

  // Another program copies `bytes`, offering them under `target` only; it serves them in the
  // background until something else takes the clipboard.
  void xclipCopy(const std::string& bytes, const std::string& target) {
    const auto file = dir_.file("in");
    std::ofstream(file, std::ios::binary) << bytes;
    const auto before = changeCount();
    ASSERT_EQ(run({"xclip", "-display", server_->name(), "-selection", "clipboard", "-t", target,
                   "-i", file}),
              0);
    ASSERT_TRUE(changedSince(before)) << "xclip did not take the clipboard";
  }
  // What another program pastes, asking for `target`; nothing when it got nothing.
  std::optional<std::string> xclipPaste(const std::string& target) {
    const auto file = dir_.file("out");
    if (run({"sh", "-c",
             "exec xclip -display " + server_->name() + " -selection clipboard -t '" + target +
                 "' -o > " + file}) != 0)
      return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::Xvfb> server_;
  std::unique_ptr<X11Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, ReadsWhatAnotherProgramCopiedAsUtf8) {
  struct Case {
    std::string name, bytes, target, expected;
  };
  const std::string large = largeText();
  const std::vector<Case> cases = {
      {"UTF8_STRING", "h\u00e9llo \U0001F44B\nsecond\tline", "UTF8_STRING",
       "h\u00e9llo \U0001F44B\nsecond\tline"},
      {"only text/plain;charset=utf-8", "\u00fcber \u2713", "text/plain;charset=utf-8",
       "\u00fcber \u2713"},
      {"only STRING, which is Latin-1", "caf\xe9 \xbd", "STRING", "caf\u00e9 \u00bd"},
      {"invalid UTF-8 is mended", "ok \xff\xfe end", "UTF8_STRING", "ok \uFFFD\uFFFD end"},
      {"more than a mebibyte, in pieces", large, "UTF8_STRING", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xclipCopy(c.bytes, c.target);
    auto text = readText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), c.expected.size());
    EXPECT_TRUE(*text == c.expected);
  }
  // Not text at all: an image is no text to read.
  xclipCopy("\x89PNG\r\n\x1a\n", "image/png");
  EXPECT_EQ(readText(), std::nullopt);
}

TEST_F(X11ClipboardTest, AnotherProgramPastesWhatWeWrote) {
  struct Case {
    std::string name, text, target, expected;
  };
  const std::string large = largeText();
  const std::vector<Case> cases = {
      {"UTF8_STRING", "h\u00e9llo \U0001F44B\nsecond\tline", "UTF8_STRING",
       "h\u00e9llo \U0001F44B\nsecond\tline"},
      {"text/plain;charset=utf-8", "\u00fcber \u2713", "text/plain;charset=utf-8",
       "\u00fcber \u2713"},
      {"STRING gets Latin-1, the rest as '?'", "caf\u00e9 \u2713", "STRING", "caf\xe9 ?"},
      {"more than a mebibyte, in pieces", large, "UTF8_STRING", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = changeCount();
    writeText(c.text);
    EXPECT_GT(changeCount(), before) << "our own write is a change too";
    EXPECT_EQ(readText(), c.text) << "we read our own text without asking ourselves";
    auto pasted = xclipPaste(c.target);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->size(), c.expected.size());
    EXPECT_TRUE(*pasted == c.expected);
  }
  auto targets = xclipPaste("TARGETS");
  ASSERT_TRUE(targets);
  for (const char* target : {"UTF8_STRING", "STRING", "text/plain;charset=utf-8", "TARGETS"})
    EXPECT_NE(targets->find(target), std::string::npos) << target;
  EXPECT_EQ(xclipPaste("image/png"), std::nullopt) << "no other form is offered";

  // Another program's copy ends our ownership: we read theirs, and no longer serve ours.
  xclipCopy("theirs", "UTF8_STRING");
  EXPECT_EQ(readText(), "theirs");
  EXPECT_EQ(xclipPaste("UTF8_STRING"), "theirs");
}

TEST_F(X11ClipboardTest, EveryCopyRaisesTheChangeCount) {
  auto count = changeCount();
  for (const char* text : {"same", "same", "other"}) {
    SCOPED_TRACE(text);
    xclipCopy(text, "UTF8_STRING");  // waits for the count to rise
    const auto now = changeCount();
    EXPECT_GT(now, count);
    count = now;
    EXPECT_EQ(changeCount(), count) << "reading alone changes nothing";
    EXPECT_EQ(readText(), text);
    EXPECT_EQ(changeCount(), count);
  }
  // A write followed by a read of the count, in one job, sees its own change: what the engine
  // records so that its own write is never taken for a copy.
  auto counts = onQueue([](ClipboardAccess& b) {
    const auto before = b.changeCount();
    b.writeText("written");
    return std::pair{before, b.changeCount()};
  });
  ASSERT_TRUE(counts);
  EXPECT_GT(counts->second, counts->first);
  EXPECT_EQ(changeCount(), counts->second) << "no late notification of the write";
}

// A program that takes the clipboard and then never answers.
class StalledOwner {
 public:
  explicit StalledOwner(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    XSync(display_, False);
  }
  ~StalledOwner() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Whether someone has asked it for the clipboard (it reads the request and ignores it).
  bool wasAsked() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) asked_ = true;
    }
    return asked_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  bool asked_ = false;
};

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsTheQueueATimeOutAndTheEngineNothing) {
  // The engine on the Qt loop and this clipboard; everything else simulated.
  auto& app = testing::qtApp();
  qt::QtEventLoop loop(&app);
  sim::SimEventLoop idle;
  sim::SimNetwork network{idle};
  sim::DiscoveryRegistry registry{idle};
  sim::SimDiscovery discovery{registry};
  sim::MemorySettingsStore settings;
  settings.set(SettingsKeys::securityChoiceResolved, true);
  sim::SimSystemInfo system;
  sim::RecordingLogSink console;
  sim::RecordingLogFiles logFiles;
  sim::SeededRandom random{1};
  sim::SimKeystore keystore;
  LaunchContext launchContext;
  LaunchGate launchGate{false, LaunchGate::defaultSettleDelay, [](double, LaunchGate::Work) {}};
  sim::SimSystemEvents systemEvents;
  sim::SimDisplays displays{idle};
  sim::SimDesktop desktop;
  sim::SimCursor cursor;
  sim::SimInputCapture input{loop, cursor};
  sim::SimInputInjection injection{cursor, input};
  qt::QtWorker worker{loop, 2};
  auto engine = std::make_unique<ShareManager>(
      ShareManager::Ports{.loop = loop,
                          .settings = settings,
                          .system = system,
                          .console = console,
                          .logFiles = logFiles,
                          .random = random,
                          .keystore = keystore,
                          .launchGate = launchGate,
                          .launchContext = launchContext,
                          .systemEvents = systemEvents,
                          .network = network.addHost("host", {{"eth0", "10.0.0.1"}}),
                          .discovery = discovery,
                          .passwords = keystore,
                          .displays = displays,
                          .clipboard = *clipboard_,
                          .trustPrompts = desktop,
                          .headsUp = desktop,
                          .overlays = desktop,
                          .focus = desktop,
                          .inputCapture = input,
                          .inputInjection = injection,
                          .worker = worker,
                          .keyringWorker = worker});
  engine->start();
  // The engine notes what is on the clipboard as it starts; that note must come before the
  // owner below takes the clipboard, or its change would count as the starting state.
  ASSERT_TRUE(onQueue([](ClipboardAccess&) { return true; }));
  auto broadcasts = [&] {
    const auto all = console.messages();
    return std::count(all.begin(), all.end(), "Clipboard change detected. Broadcasting...");
  };

  // The loop's lateness: the longest time between two ticks of a 10 ms timer.
  Clock::time_point lastTick = Clock::now();
  Clock::duration longestGap{};
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
    ++ticks;
  });

  StalledOwner owner(server_->name());
  ASSERT_TRUE(owner.ok());
  // The engine's poll sees the change and asks the owner, which keeps it waiting.
  ASSERT_TRUE(testing::spinUntil([&] { return owner.wasAsked(); }));
  std::atomic<bool> queueFree = false;
  clipboard_->enqueue([&](ClipboardAccess&) { queueFree = true; });
  lastTick = Clock::now();
  ticker.start(10);
  ASSERT_TRUE(testing::spinUntil([&] { return queueFree.load(); }));
  ticker.stop();
  const int ticksWhileStalled = ticks;
  EXPECT_GT(ticksWhileStalled, 0) << "the loop ran on while the clipboard waited";
  EXPECT_LT(longestGap, std::chrono::milliseconds(1000))
      << "the loop never waited as long as the clipboard did";
  RecordProperty(
      "longestLoopGapMs",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()));
  EXPECT_EQ(broadcasts(), 0) << "a text that could not be read is not shared";

  // The queue carries on: the next copy is read and shared.
  const auto file = dir_.file("in");
  std::ofstream(file) << "after the stall";
  ASSERT_EQ(run({"xclip", "-display", server_->name(), "-selection", "clipboard", "-i", file}), 0);
  EXPECT_TRUE(testing::spinUntil([&] { return broadcasts() == 1; }));
  engine.reset();
  // The engine's jobs still queued hand results to this loop; they run before it goes.
  EXPECT_TRUE(onQueue([](ClipboardAccess&) { return true; }));
}

}  // namespace
}  // namespace lumivane::x11
