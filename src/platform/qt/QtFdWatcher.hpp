#pragma once

#include <QObject>

#include "ports/FdWatcher.hpp"

namespace lumivane::qt {

// Descriptor watches on Qt's event loop, through QSocketNotifier.
class QtFdWatcher final : public FdWatcher {
 public:
  // Callbacks run in `context`'s thread (normally the application object).
  explicit QtFdWatcher(QObject* context) : context_(context) {}

  std::unique_ptr<FdWatch> watch(int fd, unsigned events,
                                 std::function<void(unsigned)> onReady) override;

 private:
  QObject* context_;
};

}  // namespace lumivane::qt
