/*
 * Builds the status icon's menu from the engine's menu state. The constructor wires the engine's
 * change signal to rebuild() and builds once, so the menu matches the state from the start. Each
 * rebuild turns the rows from menuRows() into actions, and a triggered action hands its MenuAction
 * to the perform callback.
 */
#include "ui/StatusMenu.hpp"

namespace lumivane::ui {

StatusMenu::StatusMenu(EngineBridge& bridge, Perform perform, QObject* parent)
    : QObject(parent), bridge_(bridge), perform_(std::move(perform)), menu_(new QMenu) {
  menu_->setToolTipsVisible(true);
  connect(&bridge_, &EngineBridge::menuStateChanged, this, &StatusMenu::rebuild);
  // Opening the menu is when the login item is worth re-reading (at most twice a second).
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] { bridge_.refreshLoginItem(false); });
  rebuild();
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::rebuild() {
  rows_ = menuRows(bridge_.menuState());
  // Clearing drops the menu's own actions, and their triggered connections go with them, so a
  // rebuild never leaves an old handler behind.
  menu_->clear();
  for (const MenuRow& row : rows_) {
    if (row.kind == MenuRow::Kind::separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(row.text));
    action->setEnabled(row.enabled);
    if (!row.toolTip.empty()) action->setToolTip(QString::fromStdString(row.toolTip));
    if (row.kind == MenuRow::Kind::checkBox) {
      action->setCheckable(true);
      action->setChecked(row.checked);
    }
    if (!row.id.empty()) action->setData(QString::fromStdString(row.id));
    if (row.action != MenuAction::none) {
      // The action is copied into the handler, so a click never reads rows_, which the next
      // rebuild replaces.
      const MenuAction what = row.action;
      connect(action, &QAction::triggered, this, [this, what] { perform_(what); });
    }
  }
}

}  // namespace lumivane::ui
