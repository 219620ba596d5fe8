/*
 * Test doubles for the update flow's three ports. ScriptedFeed holds every fetch until the test
 * answers it. RecordingDialogs logs each alert and offer as text and answers offers with a preset
 * choice. FakeApplier records install calls and returns a preset failure text. Tests set the
 * public fields first, drive the code, then inspect what was recorded.
 */
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/UpdateApplier.hpp"
#include "app/UpdateDialogs.hpp"
#include "ports/UpdateFeed.hpp"

namespace lumivane::app {

// Requests wait until the test answers them, in the order they were made.
class ScriptedFeed final : public UpdateFeed {
 public:
  struct Pending {
    Request request;
    std::function<void(Response)> done;
  };

  void fetch(const Request& request, std::function<void(Response)> done) override {
    pending.push_back({request, std::move(done)});
    ++made;
  }
  Request answer(Response response) {
    // Answers strictly oldest first, and pending must not be empty, since calling front() on an
    // empty deque is undefined.
    Pending next = std::move(pending.front());
    pending.pop_front();
    next.done(std::move(response));
    // Hands back the answered request so the test can check what was asked for.
    return next.request;
  }
  Request answerBody(std::string body) { return answer({std::move(body), ""}); }

  std::deque<Pending> pending;
  int made = 0;
};

class RecordingDialogs final : public UpdateDialogs {
 public:
  void alert(const std::string& title, const std::string& text) override {
    shown.push_back(title + " / " + text);
  }
  bool offer(const std::string& title, const std::string& text) override {
    shown.push_back("offer: " + title + " / " + text);
    return accept;
  }
  std::vector<std::string> shown;
  bool accept = false;
};

class FakeApplier final : public UpdateApplier {
 public:
  bool canInstall() const override { return installable; }
  std::string install(const std::string& archive, const std::string& signature,
                      const std::string& version) override {
    installs.push_back(archive + "|" + signature + "|" + version);
    // Returns whatever failure holds, which stays empty unless a test sets it.
    return failure;
  }
  void relaunch() override { ++relaunches; }

  bool installable = true;
  std::string failure;
  std::vector<std::string> installs;
  int relaunches = 0;
};

}  // namespace lumivane::app
