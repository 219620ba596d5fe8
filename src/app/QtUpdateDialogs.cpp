/*
 * Shows the updater's dialogs as modal Qt message boxes. The title serves as both the window title
 * and the bold main text, and the body is the informative text. The offer box returns whether its
 * install button was the one pressed.
 */
#include "app/QtUpdateDialogs.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace lumivane::app {

void QtUpdateDialogs::alert(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                  QString::fromStdString(title), QMessageBox::Ok);
  box.setInformativeText(QString::fromStdString(text));
  // Raised and activated before exec() so that a background program's box comes to the front.
  box.raise();
  box.activateWindow();
  box.exec();
}

bool QtUpdateDialogs::offer(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                  QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(text));
  QPushButton* install = box.addButton("Install and Relaunch", QMessageBox::AcceptRole);
  box.addButton("Later", QMessageBox::RejectRole);
  box.setDefaultButton(install);
  box.raise();
  box.activateWindow();
  box.exec();
  // Closing the box with Escape or the window button leaves clickedButton() different from
  // `install`, so the answer is false.
  return box.clickedButton() == install;
}

}  // namespace lumivane::app
