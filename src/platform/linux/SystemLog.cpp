/*
 * Sends a line to the syslog, which is opened once per process and tags each entry with the
 * process id, and echoes it to standard error, flushed at once.
 */
#include "platform/linux/SystemLog.hpp"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace lumivane::linux_platform {

void writeSystemLog(const std::string& line) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("lumivane", LOG_PID, LOG_USER); });
  ::syslog(LOG_NOTICE, "%s", line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace lumivane::linux_platform
