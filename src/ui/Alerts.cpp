/*
 * Two Qt dialog helpers. One places a window centred on the screen under the pointer. The other
 * runs a blocking information box and reports to `then` which button was pressed, by its position
 * in `buttons`.
 */
#include "ui/Alerts.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace lumivane::ui {

void centreWhereTheUserIs(QWidget& window) {
  // Sizing comes first so that frameGeometry reflects the content's size before the frame is
  // centred.
  window.adjustSize();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all, the window keeps its position.
  if (!screen) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

void presentAlert(const std::string& title, const std::string& text,
                  const std::vector<std::string>& buttons, std::function<void(std::size_t)> then) {
  // The title serves as both the window title and the bold main text; `text` becomes the smaller
  // informative text below it.
  QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                  QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(text));
  std::vector<QAbstractButton*> made;
  // Only the first label gets the accept role; every later one is a reject button.
  for (const std::string& label : buttons)
    made.push_back(box.addButton(QString::fromStdString(label),
                                 made.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  // With no labels, a lone OK button stands in, so `then` receives 0.
  if (made.empty()) made.push_back(box.addButton(QMessageBox::Ok));
  box.setDefaultButton(static_cast<QPushButton*>(made.front()));
  // Blocks in a local event loop until the box closes.
  box.exec();
  std::size_t chosen = 0;
  // If the clicked button matches none, `chosen` stays 0, the default button's index.
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) chosen = i;
  if (then) then(chosen);
}

}  // namespace lumivane::ui
