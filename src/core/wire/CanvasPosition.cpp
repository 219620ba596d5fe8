/*
 * Writes and reads the CANVAS_POSITION message, one point as two decimal integers.
 */
#include "core/wire/CanvasPosition.hpp"

#include <vector>

#include "core/common/DecimalText.hpp"

namespace lumivane::CanvasPosition {

std::string message(CanvasPoint position) {
  return "CANVAS_POSITION " + std::to_string(position.x) + " " + std::to_string(position.y);
}

std::optional<CanvasPoint> parse(std::string_view body) {
  std::vector<std::string_view> fields;
  // Stops after two non-empty fields, skipping runs of spaces: "  5   7 extra" gives 5 and 7.
  while (!body.empty() && fields.size() < 2) {
    auto space = body.find(' ');
    auto field = body.substr(0, space);
    if (!field.empty()) fields.push_back(field);
    body = space == std::string_view::npos ? std::string_view() : body.substr(space + 1);
  }
  if (fields.size() < 2) return std::nullopt;
  auto x = DecimalText::parseInteger(fields[0]), y = DecimalText::parseInteger(fields[1]);
  if (!x || !y) return std::nullopt;
  return CanvasPoint{*x, *y};
}

}  // namespace lumivane::CanvasPosition
