#include "platform/linux/LinuxSystem.hpp"

#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace lumivane::linux_platform {

std::string LinuxSystemInfo::hostName() const {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string LinuxSystemInfo::osName() const {
  utsname u{};
  return ::uname(&u) == 0 ? u.sysname : "Linux";
}

std::string LinuxSystemInfo::osVersion() const {
  utsname u{};
  return ::uname(&u) == 0 ? u.release : "";
}

std::int64_t LinuxSystemInfo::processId() const { return ::getpid(); }

void StdoutConsole::printLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::uint64_t SystemRandom::next() {
  std::uint64_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = ::getrandom(p + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

}  // namespace lumivane::linux_platform
