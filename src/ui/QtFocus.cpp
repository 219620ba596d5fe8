/*
 * Reports which of this application's windows is active, and whether a modal one is open, from
 * QApplication's own state.
 */
#include "ui/QtFocus.hpp"

#include <QApplication>
#include <QWidget>

namespace lumivane::ui {

std::optional<std::string> QtFocus::keyWindowTitle() const {
  const QWidget* window = QApplication::activeWindow();
  if (window == nullptr) return std::nullopt;
  const QString title = window->windowTitle();
  if (!title.isEmpty()) return title.toStdString();
  // A window with no title is named by its class name.
  return std::string(window->metaObject()->className());
}

bool QtFocus::hasModalWindow() const {
  return QApplication::activeModalWidget() != nullptr;
}

}  // namespace lumivane::ui
