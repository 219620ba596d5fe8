#include "ui/QtFocus.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "ui/UiFixture.hpp"

namespace lumivane::ui::test {
namespace {

// The engine asks this before letting the cursor cross: our own focused window keeps it home.
TEST(QtFocus, NamesOurActiveWindowAndTellsWhenADialogIsModal) {
  uiApp();
  QtFocus focus;
  EXPECT_EQ(focus.keyWindowTitle(), std::nullopt);
  EXPECT_FALSE(focus.hasModalWindow());

  QWidget settings;
  settings.setWindowTitle("Lumivane Settings");
  settings.show();
  QApplication::setActiveWindow(&settings);
  EXPECT_EQ(focus.keyWindowTitle(), "Lumivane Settings");
  EXPECT_FALSE(focus.hasModalWindow());

  // Untitled: its kind.
  settings.setWindowTitle({});
  EXPECT_EQ(focus.keyWindowTitle(), "QWidget");

  QDialog prompt(&settings);
  prompt.setWindowTitle("Prompt");
  prompt.setModal(true);
  prompt.show();
  EXPECT_TRUE(focus.hasModalWindow());
  prompt.hide();
  settings.hide();
  QApplication::setActiveWindow(nullptr);
  EXPECT_FALSE(focus.hasModalWindow());
  EXPECT_EQ(focus.keyWindowTitle(), std::nullopt);
}

}  // namespace
}  // namespace lumivane::ui::test
