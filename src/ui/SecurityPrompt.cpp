/*
 * Builds the first-run passphrase dialog and collects its single answer. Both buttons lead to
 * giveAnswer, which sets answered_, clears the field, closes the dialog and hands over the choice
 * with the typed text. Until answered_ is set, reject() does nothing and closeEvent refuses the
 * close, so Escape and the title bar cannot dismiss it. present() shows it without blocking, and
 * the answer arrives only through the callback.
 */
#include "ui/SecurityPrompt.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "ui/Alerts.hpp"

namespace lumivane::ui {

// CustomizeWindowHint with only WindowTitleHint asks for a title bar without the usual close and
// minimise buttons.
SecurityPrompt::SecurityPrompt(std::function<void(SecurityPromptAnswer)> answer, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint),
      answer_(std::move(answer)) {
  setWindowTitle("Lumivane");
  setObjectName("securityPrompt");

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(20, 20, 20, 16);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);

  auto* icon = new QLabel;
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()
                      ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                      .pixmap(iconSize, iconSize));
  // The icon spans the three text rows in the first column.
  grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);

  message_ = new QLabel("Set a passphrase to secure Lumivane");
  QFont bold = message_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.1);
  message_->setFont(bold);
  grid->addWidget(message_, 0, 1);

  informative_ = new QLabel(
      "Without a shared passphrase, any device on your local network can connect to this "
      "computer and control its keyboard and mouse.\n\nSet the SAME passphrase on every machine "
      "you want to link. You can change it later in Settings.");
  informative_->setWordWrap(true);
  // Plain text, so nothing in the message is read as markup.
  informative_->setTextFormat(Qt::PlainText);
  informative_->setMinimumWidth(340);
  grid->addWidget(informative_, 1, 1);

  field_ = new QLineEdit;
  field_->setEchoMode(QLineEdit::Password);
  field_->setPlaceholderText("Passphrase");
  field_->setFixedSize(260, 24);
  grid->addWidget(field_, 2, 1, Qt::AlignLeft);

  enable_ = new QPushButton("Enable Passphrase");
  skip_ = new QPushButton("Skip (leave unprotected)");
  // Return presses Enable; Skip is kept from taking the default when it has the focus.
  enable_->setDefault(true);
  skip_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(skip_);
  buttons->addWidget(enable_);
  grid->addLayout(buttons, 3, 0, 1, 2);
  connect(enable_, &QPushButton::clicked, this,
          [this] { giveAnswer(SecurityPromptAnswer::Choice::enablePassphrase); });
  connect(skip_, &QPushButton::clicked, this,
          [this] { giveAnswer(SecurityPromptAnswer::Choice::skip); });

  // Modal to the whole application: other windows take no input while it is up.
  setWindowModality(Qt::ApplicationModal);
  field_->setFocus();
}

void SecurityPrompt::present() {
  centreWhereTheUserIs(*this);
  // Non-blocking: the answer comes back through the buttons.
  show();
  raise();
  activateWindow();
  field_->setFocus();
  QApplication::alert(this);
}

void SecurityPrompt::giveAnswer(SecurityPromptAnswer::Choice choice) {
  // Keeps a second click or a later button from answering again.
  if (answered_) return;
  answered_ = true;
  SecurityPromptAnswer given{choice, field_->text().toStdString()};
  // The secret leaves the widget with the answer.
  field_->clear();
  // answered_ is already set here, so the close that done() causes is accepted by closeEvent.
  done(choice == SecurityPromptAnswer::Choice::enablePassphrase ? Accepted : Rejected);
  // The callback is taken out of answer_ before it runs, so it is called at most once and is no
  // longer held afterwards.
  if (answer_) std::exchange(answer_, nullptr)(std::move(given));
}

void SecurityPrompt::closeEvent(QCloseEvent* event) {
  // Only an answer closes it (QDialog's own close would ask reject(), which does nothing).
  if (answered_)
    event->accept();
  else
    event->ignore();
}

}  // namespace lumivane::ui
