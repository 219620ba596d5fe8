#include "platform/linux/StdoutLogSink.hpp"

#include <cstdio>
#include <string>

namespace lumivane::linux_platform {

void StdoutLogSink::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lumivane::linux_platform
