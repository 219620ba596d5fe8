#pragma once

#include <QDialog>
#include <functional>

#include "ports/TrustPrompts.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumivane::ui {

// The first-run security prompt: a warning that invites the user to set the shared
// passphrase, with a hidden passphrase field, "Enable Passphrase" (the default) and "Skip
// (leave unprotected)". Sharing waits for the answer, so only these two buttons end it.
class SecurityPrompt : public QDialog {
  Q_OBJECT

 public:
  // `answer` gets the button chosen and the field's text as typed, once.
  explicit SecurityPrompt(std::function<void(SecurityPromptAnswer)> answer,
                          QWidget* parent = nullptr);

  // Shows it without waiting, modal to the application, in front of every window.
  void present();

  QLabel* messageLabel() const { return message_; }
  QLabel* informativeLabel() const { return informative_; }
  QLineEdit* passphraseField() const { return field_; }
  QPushButton* enableButton() const { return enable_; }
  QPushButton* skipButton() const { return skip_; }

 public slots:
  // Escape and the window manager's close are no answer.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void giveAnswer(SecurityPromptAnswer::Choice choice);

  std::function<void(SecurityPromptAnswer)> answer_;
  bool answered_ = false;
  QLabel* message_ = nullptr;
  QLabel* informative_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* enable_ = nullptr;
  QPushButton* skip_ = nullptr;
};

}  // namespace lumivane::ui
