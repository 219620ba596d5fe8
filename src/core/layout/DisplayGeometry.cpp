#include "core/layout/DisplayGeometry.hpp"

#include <algorithm>
#include <limits>

#include "core/common/DecimalText.hpp"

namespace lumivane::DisplayGeometry {

namespace {

std::string rectText(const Rect& r) {
  return std::to_string(truncatedPoints(r.x)) + "," + std::to_string(truncatedPoints(r.y)) + "," +
         std::to_string(truncatedPoints(r.w)) + "," + std::to_string(truncatedPoints(r.h));
}

std::string joinedRects(const std::vector<Rect>& rects, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (i > 0) text.append(separator);
    text += rectText(rects[i]);
  }
  return text;
}

// Splits at `separator`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

Bounds measure(const std::vector<Rect>& frames) {
  constexpr double largest = std::numeric_limits<double>::max();
  Bounds b{largest, -largest, largest, -largest, {}};
  for (const auto& f : frames) {
    b.minX = std::min(b.minX, f.minX());
    b.maxX = std::max(b.maxX, f.maxX());
    b.minY = std::min(b.minY, f.minY());
    b.maxY = std::max(b.maxY, f.maxY());
  }
  for (const auto& f : frames)
    b.screenRects.push_back(Rect{f.x - b.minX, f.y - b.minY, f.w, f.h});
  return b;
}

BoxSize boxSize(double minX, double maxX, double minY, double maxY) {
  return {truncatedPoints(maxX - minX), truncatedPoints(maxY - minY)};
}

std::string screensList(const std::vector<Rect>& rects) {
  return joinedRects(rects, ";");
}

std::string displayScreensMessage(const std::vector<Rect>& rects) {
  return "DISPLAY_SCREENS " + screensList(rects);
}

std::string displayInfoMessage(BoxSize box) {
  return "DISPLAY_INFO " + std::to_string(box.w) + " " + std::to_string(box.h);
}

std::string signature(BoxSize box, std::string_view displayScreensMessage) {
  std::string text = std::to_string(box.w) + "x" + std::to_string(box.h) + " ";
  text.append(displayScreensMessage);
  return text;
}

std::optional<BoxSize> parseDisplayInfo(std::string_view body) {
  std::vector<std::string_view> fields;
  for (auto piece : split(body, ' '))
    if (!piece.empty()) fields.push_back(piece);
  if (fields.size() < 2) return std::nullopt;
  auto w = DecimalText::parseInteger(fields[0]), h = DecimalText::parseInteger(fields[1]);
  if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
  return BoxSize{*w, *h};
}

std::vector<Rect> parseScreens(std::string_view body) {
  std::vector<Rect> rects;
  for (auto item : split(body, ';')) {
    auto fields = split(item, ',');
    if (fields.size() != 4) continue;
    std::optional<std::int64_t> v[4];
    for (int i = 0; i < 4; ++i)
      v[i] = DecimalText::parseInteger(fields[i]);
    if (!v[0] || !v[1] || !v[2] || !v[3] || *v[2] <= 0 || *v[3] <= 0) continue;
    rects.push_back(Rect{static_cast<double>(*v[0]), static_cast<double>(*v[1]),
                         static_cast<double>(*v[2]), static_cast<double>(*v[3])});
  }
  return rects;
}

std::string boundsLogLine(const Bounds& b) {
  using DecimalText::shortestReal;
  return "Screen Bounds (Points): X[" + shortestReal(b.minX) + " to " + shortestReal(b.maxX) +
         "], Y[" + shortestReal(b.minY) + " to " + shortestReal(b.maxY) + "]";
}

std::string localScreensLogLine(const std::vector<Rect>& rects) {
  return "Local screens (" + std::to_string(rects.size()) + "): " + joinedRects(rects, "; ");
}

}  // namespace lumivane::DisplayGeometry
