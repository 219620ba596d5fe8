#pragma once

#include <QIcon>

#include "core/shell/MenuModel.hpp"

namespace lumivane::ui {

// Whether the desktop draws its panels dark, judged by the application's palette.
bool panelIsDark();

// The status icon of one form; the idle one is drawn for the panel's light or dark background,
// the other two keep their colours on either.
QIcon statusIcon(IconForm form, bool darkPanel);

}  // namespace lumivane::ui
