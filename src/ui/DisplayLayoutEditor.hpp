#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/DisplayLayoutView.hpp"
#include "ui/EngineBridge.hpp"

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace lumivane::ui {

class LayoutCanvas;

// The display layout editor's sheet: the drawing area over which machines are dragged, who
// touches each edge of this computer, the connected machines waiting for a place, and
// Remove, Cancel and Save. Every opening is a fresh editor on the engine's state as it is
// then; Save hands the arrangement to the engine and closes, Cancel discards it.
class DisplayLayoutEditor : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kPlaceTooltip =
      "Click to place this machine back on the canvas, then drag it into position.";

  explicit DisplayLayoutEditor(EngineBridge& bridge, QWidget* parent = nullptr);
  ~DisplayLayoutEditor() override;

  DisplayLayoutView& model() { return *model_; }
  LayoutCanvas* canvas() const { return canvas_; }
  // What each edge of this computer shows.
  QLabel* edgeValue(SelectedEdge edge) const { return edgeValues_.at(edge); }
  QWidget* unplacedRow() const { return unplacedRow_; }
  const std::vector<QPushButton*>& unplacedButtons() const { return unplacedButtons_; }
  QPushButton* removeButton() const { return removeButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* saveButton() const { return saveButton_; }

 private:
  void buildEdgeRow(QHBoxLayout* row);
  // Brings the rows under the drawing area in line with the model.
  void refresh();
  void refreshUnplaced();

  std::unique_ptr<DisplayLayoutView> model_;
  std::shared_ptr<void> engineWatch_;
  LayoutCanvas* canvas_ = nullptr;
  std::map<SelectedEdge, QLabel*> edgeValues_;
  QWidget* unplacedRow_ = nullptr;
  QHBoxLayout* unplacedLayout_ = nullptr;
  std::vector<std::string> shownUnplaced_;
  std::vector<QPushButton*> unplacedButtons_;
  QPushButton* removeButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
};

}  // namespace lumivane::ui
