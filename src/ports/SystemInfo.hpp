#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumivane {

// What the process knows about itself and the machine it runs on.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual std::string hostName() const = 0;
  // "Linux", and the kernel release such as "6.1.0-18-amd64".
  virtual std::string osName() const = 0;
  virtual std::string osVersion() const = 0;
  // Every argument after the program name.
  virtual std::vector<std::string> arguments() const = 0;
  virtual std::int64_t processId() const = 0;
};

}  // namespace lumivane
