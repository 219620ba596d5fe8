#pragma once

#include <QColor>

class QLabel;
class QWidget;

namespace lumivane::ui {

// The widget's text colour toned down towards its window background, for captions, hints and
// other secondary text; `textPercent` is how much of the text colour stays.
QColor secondaryTextColor(const QWidget& widget, int textPercent = 50);

// Shows the label's text in the secondary colour.
void makeSecondary(QLabel* label, int textPercent = 50);

}  // namespace lumivane::ui
