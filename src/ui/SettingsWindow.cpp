/*
 * Builds the settings form inside a scroll area and keeps it in step with the EngineBridge both
 * ways. Controls write through bridge setters; the bridge's change signals call refresh methods,
 * which set the controls under QSignalBlocker so that a refresh never writes back. The interface
 * rows and the hotkey field are reloaded at each show made by the program. An event filter tracks
 * the passphrase field's focus and reports it to the bridge as the secure-field state, calling
 * drain_ when that focus is lost or the window hides. setLayoutEditorShown keeps at most one
 * layout editor open and tells the bridge when it opens and closes.
 */
#include "ui/SettingsWindow.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/discovery/InterfaceDisplayName.hpp"
#include "ui/DisplayLayoutEditor.hpp"
#include "ui/Palette.hpp"

namespace lumivane::ui {

namespace {

// The slider works in steps this fine, close enough to none.
constexpr int kSliderScale = 10000;

// Captions are 85% of the normal size, wrapped, and in the secondary colour.
QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setWordWrap(true);
  makeSecondary(label);
  return label;
}

// The box gets its own QVBoxLayout, which rowsOf reads back.
QGroupBox* section(const QString& title, QVBoxLayout* form, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  form->addWidget(box);
  new QVBoxLayout(box);
  return box;
}

// The static_cast holds only for boxes made by section().
QVBoxLayout* rowsOf(QGroupBox* box) {
  return static_cast<QVBoxLayout*>(box->layout());
}

// A labelled row: the label on the left, the value on the right.
QWidget* labelledRow(const QString& label, QWidget* value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(label, row));
  layout->addStretch(1);
  // The value widget is reparented into the row.
  value->setParent(row);
  layout->addWidget(value, 0, Qt::AlignVCenter);
  return row;
}

const char* kRestrictedFooter =
    "Restricted to the selected interfaces. Clear all to allow every interface again.";
const char* kAllAllowedFooter =
    "All interfaces allowed. Select one or more to restrict Lumivane to only those \u2014 "
    "connections and discovery on other interfaces (e.g. a VPN/overlay) will be refused.";

}  // namespace

// Truncates to whole percent: 0.456 gives "45%" and 0.999 gives "99%".
std::string dimPercentText(double level) {
  return std::to_string(static_cast<long long>(std::trunc(level * 100))) + "%";
}

SettingsWindow::SettingsWindow(EngineBridge& bridge, std::function<void()> drainOwnSecureInput,
                               QWidget* parent)
    : QWidget(parent), bridge_(bridge), drain_(std::move(drainOwnSecureInput)) {
  setWindowTitle("Lumivane Settings");
  buildForm();
  connect(&bridge_, &EngineBridge::pskEnabledChanged, this, [this] { refreshSecurity(); });
  connect(&bridge_, &EngineBridge::pskPassphraseChanged, this, [this] { refreshSecurity(); });
  connect(&bridge_, &EngineBridge::recallHotkeyChanged, this, [this] { refreshHotkey(); });
  connect(&bridge_, &EngineBridge::dimDisplayChanged, this, [this] { refreshDim(); });
  // The blocker keeps setChecked from firing toggled, which would send the value straight back to
  // the bridge.
  connect(&bridge_, &EngineBridge::clipboardSyncChanged, this, [this](bool on) {
    QSignalBlocker block(clipboardToggle_);
    clipboardToggle_->setChecked(on);
  });
  connect(&bridge_, &EngineBridge::allowedNetworkInterfacesChanged, this,
          [this] { refreshInterfaces(); });
  connect(&bridge_, &EngineBridge::debugModeChanged, this, [this](bool on) {
    QSignalBlocker block(debugToggle_);
    debugToggle_->setChecked(on);
  });
  connect(&bridge_, &EngineBridge::hasUnassignedPeersChanged, this, [this](bool unassigned) {
    refreshConfigureButton();
    // A hidden window opens the editor at its next show instead, in showEvent.
    if (unassigned && isVisible()) setLayoutEditorShown(true);
  });
  connect(&bridge_, &EngineBridge::showLayoutEditorRequestChanged, this, [this](bool requested) {
    // The request is cleared once met; while the window is hidden it is left standing for
    // showEvent.
    if (!requested || !isVisible()) return;
    setLayoutEditorShown(true);
    bridge_.setShowLayoutEditorRequest(false);
  });
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::buildForm() {
  // The form scrolls on a screen too short for it, rather than squeezing its rows.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  // The form is 420 wide, and the window adds the scroll bar's width to that below, so a vertical
  // bar never covers the rows.
  content_ = new QWidget;
  content_->setFixedWidth(420);
  auto* form = new QVBoxLayout(content_);
  form->setSpacing(10);

  // Security.
  auto* security = section("Security", form, content_);
  pskToggle_ = new QCheckBox("Require Passphrase (PSK)", security);
  rowsOf(security)->addWidget(pskToggle_);
  passphraseField_ = new QLineEdit(security);
  passphraseField_->setPlaceholderText("Passphrase");
  passphraseField_->setEchoMode(QLineEdit::Password);
  // Routes the field's focus events to eventFilter.
  passphraseField_->installEventFilter(this);
  rowsOf(security)->addWidget(passphraseField_);
  connect(pskToggle_, &QCheckBox::toggled, this, [this](bool on) { bridge_.setPskEnabled(on); });
  // textEdited fires only on the user's typing, so setting the text from the bridge does not send
  // it back.
  connect(passphraseField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { bridge_.setPskPassphrase(text.toStdString()); });

  // Recall hotkey.
  auto* hotkey = section("Recall Hotkey", form, content_);
  activeHotkeyValue_ = new QLabel;
  rowsOf(hotkey)->addWidget(labelledRow("Active hotkey", activeHotkeyValue_, hotkey));
  makeSecondary(activeHotkeyValue_);
  hotkeyField_ = new QLineEdit(hotkey);
  hotkeyField_->setPlaceholderText("e.g. ctrl+alt+k");
  rowsOf(hotkey)->addWidget(hotkeyField_);
  connect(hotkeyField_, &QLineEdit::returnPressed, this, &SettingsWindow::submitHotkey);
  QLabel* hint = caption(
      "Type a combination and press Return. Invalid combinations are ignored.\n"
      "Modifiers: ctrl  alt (or opt)  shift  super (or cmd)\n"
      "Keys: escape  space  return  delete  tab  a\u2013z  f1\u2013f12\n"
      "Examples: ctrl+alt+k \u00B7 super+shift+escape \u00B7 ctrl+f12",
      hotkey);
  // Four short lines broken where the text breaks them; wrapped, the group box would give
  // them too little height.
  hint->setWordWrap(false);
  rowsOf(hotkey)->addWidget(hint);
  form->addWidget(caption(
      "Ends any active remote session immediately, even when the keyboard is being forwarded. "
      "Works from any app.",
      content_));

  // Display.
  auto* display = section("Display", form, content_);
  dimToggle_ = new QCheckBox("Dim display while controlling remote", display);
  rowsOf(display)->addWidget(dimToggle_);
  auto* dimValue = new QWidget;
  auto* dimLayout = new QHBoxLayout(dimValue);
  dimLayout->setContentsMargins(0, 0, 0, 0);
  dimSlider_ = new QSlider(Qt::Horizontal, dimValue);
  dimSlider_->setFixedWidth(180);
  // Levels are stored times 10000 as slider steps, so a level of 0.35 is step 3500.
  dimSlider_->setRange(static_cast<int>(std::lround(kMinDimLevel * kSliderScale)),
                       static_cast<int>(std::lround(kMaxDimLevel * kSliderScale)));
  dimPercent_ = new QLabel(dimValue);
  dimPercent_->setFixedWidth(36);
  dimPercent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Digits of one width, so that the text does not jitter while the slider moves.
  dimPercent_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  makeSecondary(dimPercent_);
  dimLayout->addWidget(dimSlider_, 0, Qt::AlignVCenter);
  dimLayout->addWidget(dimPercent_, 0, Qt::AlignVCenter);
  dimRow_ = labelledRow("Dim level", dimValue, display);
  rowsOf(display)->addWidget(dimRow_);
  // Toggling keeps the current level, and the slider keeps the current on/off state, so each
  // control changes only its own half.
  connect(dimToggle_, &QCheckBox::toggled, this,
          [this](bool on) { bridge_.setDimDisplay(on, bridge_.dimDisplayLevel()); });
  connect(dimSlider_, &QSlider::valueChanged, this, [this](int value) {
    bridge_.setDimDisplay(bridge_.dimDisplayEnabled(), static_cast<double>(value) / kSliderScale);
  });
  configureButton_ = new QPushButton("Configure\u2026");
  rowsOf(display)->addWidget(labelledRow("Display layout", configureButton_, display));
  connect(configureButton_, &QPushButton::clicked, this, [this] { setLayoutEditorShown(true); });

  // Clipboard, a section without a header.
  auto* clipboard = section(QString(), form, content_);
  clipboardToggle_ = new QCheckBox("Share clipboard between machines", clipboard);
  rowsOf(clipboard)->addWidget(clipboardToggle_);
  connect(clipboardToggle_, &QCheckBox::toggled, this,
          [this](bool on) { bridge_.setClipboardSyncEnabled(on); });
  form->addWidget(caption(
      "When on, text you copy on any paired machine is shared with the others. Turn off to keep "
      "this machine's clipboard private.",
      content_));

  // Allowed network interfaces.
  auto* interfaces = section("Allowed network interfaces", form, content_);
  auto* rows = new QWidget(interfaces);
  interfaceRows_ = new QVBoxLayout(rows);
  interfaceRows_->setContentsMargins(0, 0, 0, 0);
  rowsOf(interfaces)->addWidget(rows);
  // The footer sits under the interfaces box, not inside it.
  interfacesFooter_ = caption(QString(), content_);
  form->addWidget(interfacesFooter_);

  // Developer.
  auto* developer = section("Developer", form, content_);
  debugToggle_ = new QCheckBox("Debug Logging", developer);
  rowsOf(developer)->addWidget(debugToggle_);
  connect(debugToggle_, &QCheckBox::toggled, this, [this](bool on) { bridge_.setDebugMode(on); });
  form->addStretch(1);
  scroll->setWidget(content_);
  setFixedWidth(420 + scroll->verticalScrollBar()->sizeHint().width());

  // Loads every control from the bridge before any change signal has arrived.
  refreshSecurity();
  refreshHotkey();
  refreshDim();
  refreshConfigureButton();
  {
    QSignalBlocker a(clipboardToggle_), b(debugToggle_);
    clipboardToggle_->setChecked(bridge_.clipboardSyncEnabled());
    debugToggle_->setChecked(bridge_.isDebugMode());
  }
  refreshInterfaces();
}

void SettingsWindow::refreshSecurity() {
  const bool on = bridge_.pskEnabled();
  {
    QSignalBlocker block(pskToggle_);
    pskToggle_->setChecked(on);
  }
  const QString passphrase = QString::fromStdString(bridge_.pskPassphrase());
  // Setting an unchanged text is skipped, so the field is not reset while the user edits it.
  if (passphraseField_->text() != passphrase) {
    QSignalBlocker block(passphraseField_);
    passphraseField_->setText(passphrase);
  }
  // A hidden field loses the focus, and with it any claim to a secure-input hold.
  if (!on && passphraseFocused_) setPassphraseFocused(false);
  passphraseField_->setVisible(on);
}

void SettingsWindow::refreshHotkey() {
  activeHotkeyValue_->setText(QString::fromStdString(bridge_.recallHotkey().displayString()));
}

void SettingsWindow::refreshDim() {
  const bool on = bridge_.dimDisplayEnabled();
  const double level = bridge_.dimDisplayLevel();
  {
    QSignalBlocker a(dimToggle_), b(dimSlider_);
    dimToggle_->setChecked(on);
    // Converts the level to slider steps; 0.35 becomes 3500.
    dimSlider_->setValue(static_cast<int>(std::lround(level * kSliderScale)));
  }
  dimPercent_->setText(QString::fromStdString(dimPercentText(level)));
  // The level row shows only while dimming is on.
  dimRow_->setVisible(on);
}

void SettingsWindow::refreshConfigureButton() {
  if (bridge_.hasUnassignedPeers()) {
    // A dot and the highlight colour mark the button while some peer has no place in the layout.
    configureButton_->setText("Configure\u2026 \u25CF");
    configureButton_->setStyleSheet(
        QString("color: %1;").arg(palette().color(QPalette::Highlight).name()));
  } else {
    configureButton_->setText("Configure\u2026");
    configureButton_->setStyleSheet(QString());
  }
}

void SettingsWindow::rebuildInterfaceRows() {
  // Empties the layout, the "no interface" caption included; the widgets are deleted later rather
  // than at once.
  while (QLayoutItem* item = interfaceRows_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  interfaceToggles_.clear();
  for (const auto& [name, address] : interfaces_) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* toggle = new QCheckBox(
        QString::fromStdString(InterfaceDisplayName::title(name, friendlyNames_)), row);
    // The raw interface name rides in objectName, where refreshInterfaces reads it to match the
    // allowed set.
    toggle->setObjectName(QString::fromStdString(name));
    auto* subtitle = caption(
        QString::fromStdString(InterfaceDisplayName::subtitle(name, address, friendlyNames_)), row);
    subtitle->setWordWrap(false);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    layout->addWidget(subtitle, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    interfaceRows_->addWidget(row);
    row->show();
    interfaceToggles_.push_back(toggle);
    // Each toggle reads the whole allowed set, adds or removes its own name, and writes the whole
    // set back.
    connect(toggle, &QCheckBox::toggled, this, [this, name = name](bool on) {
      auto allowed = bridge_.allowedNetworkInterfaces();
      if (on)
        allowed.insert(name);
      else
        allowed.erase(name);
      bridge_.setAllowedNetworkInterfaces(std::move(allowed));
    });
  }
  if (interfaces_.empty()) {
    QLabel* none = caption("No network interface is up.", content_);
    interfaceRows_->addWidget(none);
    none->show();
  }
  // Gives the new toggles their checked states and the footer its text.
  refreshInterfaces();
}

void SettingsWindow::refreshInterfaces() {
  const auto allowed = bridge_.allowedNetworkInterfaces();
  for (QCheckBox* toggle : interfaceToggles_) {
    QSignalBlocker block(toggle);
    toggle->setChecked(allowed.contains(toggle->objectName().toStdString()));
  }
  // An empty allowed set means every interface is allowed.
  interfacesFooter_->setText(allowed.empty() ? kAllAllowedFooter : kRestrictedFooter);
}

void SettingsWindow::submitHotkey() {
  // A text that fails to parse leaves the hotkey as it was; either way the field is then reset to
  // the active hotkey's edit form.
  if (auto parsed = RecallHotkey::parse(hotkeyField_->text().toStdString()))
    bridge_.setRecallHotkey(*parsed);
  hotkeyField_->setText(QString::fromStdString(bridge_.recallHotkey().editString()));
}

QSize SettingsWindow::sizeHint() const {
  // As tall as the form, as far as the screen allows.
  const int height = content_->sizeHint().height();
  const QScreen* where = screen();
  // Leaves 60 points of the screen's free height unused: a 900-high form on an 800-high area gets
  // 740. With no screen the form's own height is used.
  const int room = where ? where->availableGeometry().height() - 60 : height;
  return {width(), std::min(height, room)};
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shows coming from the window system, such as un-minimising, reload nothing; only a show by the
  // program refreshes the form.
  if (event->spontaneous()) return;
  hotkeyField_->setText(QString::fromStdString(bridge_.recallHotkey().editString()));
  interfaces_ = bridge_.availableInterfaces();
  friendlyNames_ = bridge_.localizedInterfaceNames();
  rebuildInterfaceRows();
  // The interface rows came after the window took its size.
  content_->adjustSize();
  resize(sizeHint());
  // The editor opens when a peer is unplaced or one was asked for, and the request is cleared
  // after.
  if (bridge_.hasUnassignedPeers() || bridge_.showLayoutEditorRequest()) {
    setLayoutEditorShown(true);
    bridge_.setShowLayoutEditorRequest(false);
  }
}

void SettingsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // On a hide made by the program the secure-field claim is dropped unconditionally and drain_
  // runs, whatever the field's focus was.
  if (event->spontaneous()) return;
  passphraseFocused_ = false;
  bridge_.setOwnSecureFieldFocused(false);
  if (drain_) drain_();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == passphraseField_) {
    if (event->type() == QEvent::FocusIn) setPassphraseFocused(true);
    if (event->type() == QEvent::FocusOut) setPassphraseFocused(false);
  }
  // The filter only observes: the event still goes on to the field.
  return QWidget::eventFilter(watched, event);
}

void SettingsWindow::setPassphraseFocused(bool focused) {
  // The bridge hears only real changes, and drain_ runs only when the focus is lost.
  if (focused == passphraseFocused_) return;
  passphraseFocused_ = focused;
  bridge_.setOwnSecureFieldFocused(focused);
  if (!focused && drain_) drain_();
}

void SettingsWindow::setLayoutEditorShown(bool shown) {
  // Asking to show an editor already open only raises it.
  if (shown == showLayoutEditor_) {
    if (shown && layoutEditor_) layoutEditor_->raise();
    return;
  }
  showLayoutEditor_ = shown;
  if (shown) {
    ++layoutEditorSession_;
    bridge_.setLayoutSheetOpen(true);
    // Each opening starts a fresh editor.
    layoutEditor_ = new DisplayLayoutEditor(bridge_, this);
    layoutEditor_->setAttribute(Qt::WA_DeleteOnClose);
    layoutEditor_->setWindowModality(Qt::WindowModal);
    // The pointer is cleared first, so the call back into here does not try to close the editor
    // again.
    connect(layoutEditor_, &QDialog::finished, this, [this] {
      layoutEditor_ = nullptr;
      setLayoutEditorShown(false);
    });
    layoutEditor_->show();
  } else {
    bridge_.setLayoutSheetOpen(false);
    if (layoutEditor_) {
      // showLayoutEditor_ is already false and the pointer null, so a finished signal raised by
      // this close returns from the call without acting again.
      QDialog* editor = layoutEditor_;
      layoutEditor_ = nullptr;
      editor->close();
    }
  }
}

}  // namespace lumivane::ui
