#pragma once

#include <QObject>

#include "ports/ReadableWatch.hpp"

namespace lumivane::qt {

// Watches descriptors with QSocketNotifier in `context`'s thread.
WatchReadable readableWatcher(QObject* context);

}  // namespace lumivane::qt
