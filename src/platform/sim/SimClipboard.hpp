#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/Clipboard.hpp"
#include "ports/EventLoop.hpp"

namespace lumivane::sim {

// A clipboard that tests copy to, as the user's programs would. Its queue runs each job as a
// separate task on the loop, so the hop to the queue and back is as asynchronous as on a real
// desktop.
class SimClipboard final : public Clipboard, private ClipboardAccess {
 public:
  explicit SimClipboard(EventLoop& loop) : loop_(loop) {}

  bool isAvailable() const override { return available_; }
  void enqueue(std::function<void(ClipboardAccess&)> job) override {
    if (!available_) return;
    loop_.post([alive = std::weak_ptr<int>(alive_), this, job = std::move(job)] {
      if (alive.lock()) job(*this);
    });
  }

  // --- What a test does.
  // Another program copies `text`.
  void copy(std::string text) {
    text_ = std::move(text);
    ++changeCount_;
  }
  // Another program copies something that is not text (an image, a file).
  void copyNonText() {
    text_.reset();
    ++changeCount_;
  }
  void setAvailable(bool available) { available_ = available; }

  // --- What a test reads.
  const std::optional<std::string>& text() const { return text_; }
  // Every text this copy wrote, in order.
  const std::vector<std::string>& writes() const { return writes_; }

 private:
  std::int64_t changeCount() override { return changeCount_; }
  std::optional<std::string> readText() override { return text_; }
  void writeText(const std::string& text) override {
    writes_.push_back(text);
    copy(text);
  }

  EventLoop& loop_;
  bool available_ = true;
  std::int64_t changeCount_ = 0;
  std::optional<std::string> text_;
  std::vector<std::string> writes_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumivane::sim
