#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumivane::ui {

// An informational modal message with its buttons, the first the default; `then` gets the
// index of the button chosen.
void presentAlert(const std::string& title, const std::string& text,
                  const std::vector<std::string>& buttons, std::function<void(std::size_t)> then);

}  // namespace lumivane::ui
