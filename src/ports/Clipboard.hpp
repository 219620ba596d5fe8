#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumivane {

// The system clipboard as a job on the clipboard's queue sees it.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;

  // A number the clipboard raises at every change of its contents, by any program, this
  // copy's own writes included.
  virtual std::int64_t changeCount() = 0;
  // The clipboard's plain text as UTF-8; nothing when it holds no text (an image, a file, or
  // nothing at all) or its owner does not answer in time.
  virtual std::optional<std::string> readText() = 0;
  // Replaces everything on the clipboard with `text` as its only content.
  virtual void writeText(const std::string& text) = 0;
};

// The system's text clipboard, reached through one serial queue: every access runs in a job on
// it, one job after the other in the order they were queued. A real adapter runs the queue on a
// thread of its own, so a job may touch nothing the loop's thread owns; it hands results back
// with EventLoop::post.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // False where there is no system clipboard (no display); jobs are then dropped unrun.
  virtual bool isAvailable() const = 0;
  // Queues `job`; it runs after every job queued before it. Safe from any thread.
  virtual void enqueue(std::function<void(ClipboardAccess&)> job) = 0;
};

}  // namespace lumivane
