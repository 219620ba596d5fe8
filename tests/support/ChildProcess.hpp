#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumivane::test {

// A real process started by a test, with its standard output and error in one pipe. Every
// wait has a deadline; the destructor kills and reaps what is still running.
class ChildProcess {
 public:
  // `environment` overrides (or, with an absent value, removes) variables of ours.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& environment) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : environment) {
      if (value)
        env[name] = *value;
      else
        env.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
      envStrings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy)
      args.push_back(s.data());
    args.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Everything the process has written so far.
  const std::string& output() {
    drain(0);
    return output_;
  }

  bool waitForOutput(const std::string& text, double seconds) {
    const auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (output_.find(text) != std::string::npos) return true;
      if (out_ < 0) return false;
      const auto left = deadline - clock::now();
      if (left <= clock::duration::zero()) return false;
      drain(static_cast<int>(std::max<long long>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(left).count())));
    }
  }

  // The wait status once the process has ended; absent at the deadline.
  std::optional<int> waitForExit(double seconds) {
    const auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
      int status;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = status;
        break;
      }
      if (clock::now() >= deadline) break;
      drain(10);
    }
    drain(0);
    return status_;
  }

  void signal(int number) {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
  }

 private:
  using clock = std::chrono::steady_clock;

  void drain(int timeoutMs) {
    if (out_ < 0) return;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        // The write end is closed (the process and its children are gone): no more polling.
        if (n == 0) {
          ::close(out_);
          out_ = -1;
        }
        return;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace lumivane::test
