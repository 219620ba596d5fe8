#pragma once

#include <QMenu>
#include <QObject>
#include <functional>
#include <vector>

#include "core/shell/MenuModel.hpp"
#include "ui/EngineBridge.hpp"

namespace lumivane::ui {

// The status icon's menu: rebuilt from scratch from the engine's state whenever it changes.
class StatusMenu : public QObject {
  Q_OBJECT

 public:
  using Perform = std::function<void(MenuAction)>;

  StatusMenu(EngineBridge& bridge, Perform perform, QObject* parent = nullptr);
  ~StatusMenu() override;

  QMenu* menu() { return menu_.get(); }
  // The rows the menu shows now.
  const std::vector<MenuRow>& rows() const { return rows_; }
  void rebuild();

 private:
  EngineBridge& bridge_;
  Perform perform_;
  std::unique_ptr<QMenu> menu_;
  std::vector<MenuRow> rows_;
};

}  // namespace lumivane::ui
