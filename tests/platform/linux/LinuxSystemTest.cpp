/*
 * Checks that LinuxSystemInfo reports this machine's host name, the OS name "Linux", a non-empty
 * OS version, this process's id and the given arguments, and that SystemRandom yields 1000
 * distinct values in a row.
 */
#include "platform/linux/LinuxSystem.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lumivane::linux_platform {
namespace {

TEST(LinuxSystemInfo, ReportsThisMachineAndProcess) {
  LinuxSystemInfo info({"--debug", "--start"});
  // The zeroed buffer and the size minus one keep the name terminated even if gethostname
  // truncates it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(info.hostName(), host);
  EXPECT_EQ(info.osName(), "Linux");
  EXPECT_FALSE(info.osVersion().empty());
  EXPECT_EQ(info.processId(), ::getpid());
  EXPECT_EQ(info.arguments(), (std::vector<std::string>{"--debug", "--start"}));
}

TEST(SystemRandom, DoesNotRepeat) {
  SystemRandom random;
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i)
    seen.insert(random.next());
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace lumivane::linux_platform
