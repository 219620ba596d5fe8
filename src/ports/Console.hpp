#pragma once

#include <string_view>

namespace lumivane {

// Standard output: where every log line is printed.
class Console {
 public:
  virtual ~Console() = default;
  // Prints one line; the line feed is added here.
  virtual void printLine(std::string_view line) = 0;
};

}  // namespace lumivane
