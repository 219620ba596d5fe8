#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/EngineBridge.hpp"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace lumivane::ui {

// The dim level as the settings window shows it: whole percent, truncated toward zero.
std::string dimPercentText(double level);

// The settings window: one form whose every control writes straight through to the engine,
// which persists it; there is no Apply or Cancel. It also decides when the layout editor opens.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMinDimLevel = 0.05;
  static constexpr double kMaxDimLevel = 0.9;

  // `drainOwnSecureInput` releases any keyboard hold of our own secret field; called whenever
  // that field loses the focus and when the window goes.
  SettingsWindow(EngineBridge& bridge, std::function<void()> drainOwnSecureInput,
                 QWidget* parent = nullptr);
  ~SettingsWindow() override;

  // Opens or closes the layout editor's sheet.
  void setLayoutEditorShown(bool shown);
  bool layoutEditorShown() const { return showLayoutEditor_; }
  int layoutEditorSession() const { return layoutEditorSession_; }
  QDialog* layoutEditor() const { return layoutEditor_; }

  // The controls, for tests and screenshots.
  QCheckBox* pskToggle() const { return pskToggle_; }
  QLineEdit* passphraseField() const { return passphraseField_; }
  QLabel* activeHotkeyValue() const { return activeHotkeyValue_; }
  QLineEdit* hotkeyField() const { return hotkeyField_; }
  QCheckBox* dimToggle() const { return dimToggle_; }
  QSlider* dimSlider() const { return dimSlider_; }
  QLabel* dimPercent() const { return dimPercent_; }
  QWidget* dimRow() const { return dimRow_; }
  QPushButton* configureButton() const { return configureButton_; }
  QCheckBox* clipboardToggle() const { return clipboardToggle_; }
  QLabel* interfacesFooter() const { return interfacesFooter_; }
  const std::vector<QCheckBox*>& interfaceToggles() const { return interfaceToggles_; }
  QCheckBox* debugToggle() const { return debugToggle_; }

  // Return in the hotkey field.
  void submitHotkey();
  QSize sizeHint() const override;
  // The whole form, scrolled or not.
  QWidget* form() const { return content_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildForm();
  void refreshSecurity();
  void refreshHotkey();
  void refreshDim();
  void refreshConfigureButton();
  void refreshInterfaces();
  void rebuildInterfaceRows();
  void setPassphraseFocused(bool focused);

  EngineBridge& bridge_;
  std::function<void()> drain_;

  bool showLayoutEditor_ = false;
  bool passphraseFocused_ = false;
  int layoutEditorSession_ = 0;
  std::vector<std::pair<std::string, std::string>> interfaces_;
  std::map<std::string, std::string> friendlyNames_;

  QWidget* content_ = nullptr;
  QCheckBox* pskToggle_ = nullptr;
  QLineEdit* passphraseField_ = nullptr;
  QLabel* activeHotkeyValue_ = nullptr;
  QLineEdit* hotkeyField_ = nullptr;
  QCheckBox* dimToggle_ = nullptr;
  QWidget* dimRow_ = nullptr;
  QSlider* dimSlider_ = nullptr;
  QLabel* dimPercent_ = nullptr;
  QPushButton* configureButton_ = nullptr;
  QCheckBox* clipboardToggle_ = nullptr;
  QVBoxLayout* interfaceRows_ = nullptr;
  QLabel* interfacesFooter_ = nullptr;
  std::vector<QCheckBox*> interfaceToggles_;
  QCheckBox* debugToggle_ = nullptr;
  QDialog* layoutEditor_ = nullptr;
};

}  // namespace lumivane::ui
