/*
 * Builds a lab of network namespaces by running netlab.sh serve as a child and keeps it alive by
 * holding open the write end of the script's standard input. The constructor waits up to 90
 * seconds for "ready" on the script's output. It then loads KEY=VALUE lines from lab.env into a
 * map, which value() and the header's accessors read. control() and start() run other subcommands
 * of the same script on the same directory. start() records its children so that stop() or the
 * destructor ends them. enter() switches the calling thread's namespace and remembers the
 * original, so teardown can step back out first.
 */
#include "NetLab.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace lumivane::testing {

namespace {

// A file that cannot be opened reads as an empty string, so a missing log or env file gives empty
// text rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for a child with a deadline; kills it when the deadline passes.
int waitChild(pid_t pid, double seconds) {
  // Polls every 20 ms instead of blocking, so the deadline can be checked; a 60-second limit
  // allows about 3000 polls.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only a normal exit yields a code from 0 to 255; death by a signal and a timeout both give -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// dup2 runs only in the child and clears close-on-exec on the copy, so the O_CLOEXEC pipe ends
// reach the script as fds 0 to 2 while their originals close at exec; a negative fd leaves that
// stream inherited.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be an absolute path; any spawn failure
  // becomes -1.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::string netlabScript() {
  return std::string(LUMIVANE_SOURCE_DIR) + "/tests/e2e/netlab.sh";
}

NetLab::NetLab(int nodes) {
  // One directory per test process; leftovers from an earlier process with the same pid are
  // removed first.
  dir_ = "/tmp/lvlab-" + std::to_string(::getpid());
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  if (!std::filesystem::create_directory(dir_, ignored)) {
    error_ = "cannot make " + dir_;
    // An empty dir_ keeps the destructor from deleting anything.
    dir_.clear();
    return;
  }
  const std::string log = dir_ + "/netlab.log";

  // hold becomes the script's stdin and out its stdout; the script sees end of input only when
  // holdFd_ closes.
  int hold[2], out[2];
  if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "cannot make pipes";
    return;
  }
  int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The parent closes the child's ends right after spawning; a write end of out left open here
  // would keep the read below from ever seeing end of file when the script exits.
  pid_ = spawn({"/bin/bash", netlabScript(), "serve", dir_, std::to_string(nodes)}, hold[0], out[1],
               err);
  ::close(hold[0]);
  ::close(out[1]);
  if (err >= 0) ::close(err);
  holdFd_ = hold[1];

  // The script prints "ready" once every daemon runs, or exits.
  std::string got;
  // The 200 ms poll lets the loop notice the deadline while the script is silent; a failed spawn
  // (pid_ -1) skips the loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (pid_ > 0 && got.find("ready\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // Zero means the script closed its output, normally by exiting before it was ready.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Searching the accumulated text also finds "ready\n" when it arrives split across two reads.
  ready_ = got.find("ready\n") != std::string::npos;
  if (ready_) {
    // Each line is split at its first '=', so "LAB_NS2=a=b" maps LAB_NS2 to "a=b"; lines without
    // '=' are skipped, and a repeated key keeps its last value.
    std::istringstream env(readFile(dir_ + "/lab.env"));
    for (std::string line; std::getline(env, line);)
      if (auto eq = line.find('='); eq != std::string::npos)
        env_[line.substr(0, eq)] = line.substr(eq + 1);
    return;
  }
  ::close(std::exchange(holdFd_, -1));
  const int status = pid_ > 0 ? waitChild(std::exchange(pid_, -1), 60) : -1;
  // An exit code of 77 is what marks the machine as unable to host a lab.
  unavailable_ = status == 77;
  error_ = "netlab.sh serve exited with " + std::to_string(status) + ":\n" + readFile(log);
}

NetLab::~NetLab() {
  // Iterates over a copy because stop() erases from children_.
  for (pid_t child : std::vector(children_))
    stop(child);
  // Out of the lab first: tearing it down ends everything still inside.
  if (homeNetFd_ >= 0) {
    ::setns(homeNetFd_, CLONE_NEWNET);
    ::close(homeNetFd_);
  }
  if (holdFd_ >= 0) ::close(holdFd_);  // the script tears the lab down on end of input
  // Waits up to 60 s for the script's own teardown.
  if (pid_ > 0) waitChild(pid_, 60);
  // Tearing down twice is harmless, and makes sure of it should the script have been killed.
  if (ready_) control("down", {});
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string NetLab::value(const std::string& key) const {
  auto it = env_.find(key);
  return it == env_.end() ? std::string() : it->second;
}

bool NetLab::enter(int node) {
  // Saved only on the first enter, so the destructor returns to the namespace the thread had
  // before any node.
  if (homeNetFd_ < 0) homeNetFd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (homeNetFd_ < 0) return false;
  int fd = ::open(("/run/netns/" + ns(node)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // setns moves only the calling thread; other threads stay where they were.
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

bool NetLab::control(const std::string& command, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/bin/bash", netlabScript(), command, dir_};
  argv.insert(argv.end(), args.begin(), args.end());
  // No O_CREAT, so without an existing log err is -1 and the command writes to this process's own
  // output.
  int err = ::open((dir_ + "/netlab.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  pid_t pid = spawn(argv, -1, err, err);
  if (err >= 0) ::close(err);
  // Success means the script exited with 0 within 60 s.
  return pid > 0 && waitChild(pid, 60) == 0;
}

}  // namespace lumivane::testing

namespace lumivane::testing {

pid_t NetLab::start(int node, const std::vector<std::string>& argv, const std::string& output) {
  std::vector<std::string> all = {"/bin/bash", netlabScript(), "exec", dir_, std::to_string(node)};
  all.insert(all.end(), argv.begin(), argv.end());
  // With no output path, the program appends to the lab's log; a given path is created or
  // truncated.
  int log = output.empty() ? ::open((dir_ + "/netlab.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                           : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The recorded pid is that of the bash running the script, not of the program itself.
  pid_t pid = spawn(all, -1, log, log);
  if (log >= 0) ::close(log);
  if (pid > 0) children_.push_back(pid);
  return pid;
}

void NetLab::stop(pid_t pid) {
  auto it = std::find(children_.begin(), children_.end(), pid);
  // Pids not started here, or already stopped, are ignored.
  if (it == children_.end()) return;
  children_.erase(it);
  ::kill(pid, SIGTERM);
  // Waits 10 s after SIGTERM, then kills it.
  waitChild(pid, 10);
}

}  // namespace lumivane::testing
