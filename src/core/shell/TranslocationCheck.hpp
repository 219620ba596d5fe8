#pragma once

#include <string_view>

namespace lumivane::TranslocationCheck {

// True for a copy that the platform runs from a randomised read-only location. No such
// mechanism exists on Linux, so the application never finds itself translocated; the rule is
// kept so that every edition answers alike for the same path.
constexpr bool isTranslocated(std::string_view bundlePath) {
  return bundlePath.find("/AppTranslocation/") != std::string_view::npos;
}

}  // namespace lumivane::TranslocationCheck
