#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace lumivane::ui {

// Sizes `window` to its content and centres it on the screen the pointer is on (the primary
// one when the pointer is on none): a prompt appears where the user is.
void centreWhereTheUserIs(QWidget& window);

// An informational modal message with its buttons, the first the default; `then` gets the
// index of the button chosen.
void presentAlert(const std::string& title, const std::string& text,
                  const std::vector<std::string>& buttons, std::function<void(std::size_t)> then);

}  // namespace lumivane::ui
