#include "platform/qt/QtReadableWatch.hpp"

#include <QPointer>
#include <QSocketNotifier>

namespace lumivane::qt {

WatchReadable readableWatcher(QObject* context) {
  return [context](int fd, std::function<void()> onReadable) -> std::shared_ptr<void> {
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fn = std::move(onReadable)] {
      auto keep = fn;  // the callback may drop the watch and so this slot
      keep();
    });
    QPointer<QSocketNotifier> guard(notifier);
    return std::shared_ptr<void>(notifier, [guard](void*) {
      // Disabled at once: the owner usually closes the descriptor right after.
      if (guard) {
        guard->setEnabled(false);
        guard->deleteLater();
      }
    });
  };
}

}  // namespace lumivane::qt
