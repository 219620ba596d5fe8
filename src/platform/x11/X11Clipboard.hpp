#pragma once

#include <memory>
#include <string>

#include "ports/Clipboard.hpp"

namespace lumivane::x11 {

// The CLIPBOARD selection of an X server, what Ctrl+C and Ctrl+V use.
//
// The queue is a thread of its own with its own X connection. It counts changes of the
// selection's owner (XFixes), reads text by asking the owner for UTF8_STRING, then
// text/plain;charset=utf-8, then STRING (Latin-1), and writes text by taking the selection
// and serving it to any requestor, large texts incrementally, until another program takes it.
// An owner that does not answer costs this thread `timeoutSeconds` per read and nothing else.
class X11Clipboard final : public Clipboard {
 public:
  // Connects to `displayName` (the DISPLAY variable when empty). Null when there is no X
  // server to talk to or it lacks XFixes.
  static std::unique_ptr<X11Clipboard> open(const std::string& displayName = {},
                                            double timeoutSeconds = 1.0);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  bool isAvailable() const override { return true; }
  void enqueue(std::function<void(ClipboardAccess&)> job) override;

 private:
  class Worker;
  explicit X11Clipboard(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

}  // namespace lumivane::x11
