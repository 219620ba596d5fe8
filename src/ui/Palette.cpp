/*
 * Derives a muted text colour by mixing the palette's text and window colours channel by channel,
 * and applies it to labels; with the default 50%, black text on a white window gives 127 for each
 * channel.
 */
#include "ui/Palette.hpp"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace lumivane::ui {

QColor secondaryTextColor(const QWidget& widget, int textPercent) {
  const QColor text = widget.palette().color(QPalette::WindowText);
  const QColor back = widget.palette().color(QPalette::Window);
  const auto mix = [textPercent](int t, int b) {
    return (t * textPercent + b * (100 - textPercent)) / 100;
  };
  return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                mix(text.blue(), back.blue()));
}

void makeSecondary(QLabel* label, int textPercent) {
  // Only the label's own palette is changed, so other widgets are untouched.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondaryTextColor(*label, textPercent));
  label->setPalette(palette);
}

}  // namespace lumivane::ui
