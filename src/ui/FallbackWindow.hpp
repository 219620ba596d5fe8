#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "core/shell/MenuModel.hpp"
#include "ui/EngineBridge.hpp"

class QVBoxLayout;

namespace lumivane::ui {

// Where the desktop has no system tray: a small ordinary window with the menu's status lines
// and its commands as buttons, so that the program is never invisible or out of reach.
// Closing it only minimises it; "Quit" ends the program.
class FallbackWindow : public QWidget {
  Q_OBJECT

 public:
  using Perform = std::function<void(MenuAction)>;

  FallbackWindow(EngineBridge& bridge, Perform perform, QWidget* parent = nullptr);

  const std::vector<MenuRow>& rows() const { return rows_; }
  // The widget showing each row, in the rows' order (null for separators).
  const std::vector<QWidget*>& rowWidgets() const { return rowWidgets_; }
  void rebuild();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The widest a line of text may be before it wraps, in pixels.
  int widestRowWidth() const;

  EngineBridge& bridge_;
  Perform perform_;
  QWidget* body_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  std::vector<MenuRow> rows_;
  std::vector<QWidget*> rowWidgets_;
};

}  // namespace lumivane::ui
