#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace lumivane::testing {

// A lab of network namespaces, each with its own system bus and avahi-daemon, built by
// tests/e2e/netlab.sh. The script holds the lab while this object lives and tears it down
// when the object goes or the test process dies, whichever comes first.
//
// The D-Bus library reads the system bus address once per process, so every lab of one test
// process lives in the same directory (one lab at a time) and the process itself talks to
// node 1's bus only; programs inside other nodes act for the other side.
class NetLab {
 public:
  explicit NetLab(int nodes);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  bool ready() const { return ready_; }
  // This machine cannot host a lab at all (not root, no namespaces, a tool missing).
  bool unavailable() const { return unavailable_; }
  // Why the lab is not ready, with the script's output.
  const std::string& error() const { return error_; }

  std::string dir() const { return dir_; }
  std::string bus(int node) const { return value("LAB_BUS" + std::to_string(node)); }
  std::string ns(int node) const { return value("LAB_NS" + std::to_string(node)); }
  std::string interface(int node) const { return value("LAB_IF" + std::to_string(node)); }

  // Moves the calling thread into a node's network namespace; it returns to the namespace it
  // came from before the lab is torn down.
  bool enter(int node);
  // Runs "netlab.sh <command> DIR <args>" (link, avahi) and answers whether it succeeded.
  bool control(const std::string& command, const std::vector<std::string>& args) const;
  // Starts a program inside a node (its namespace and bus), its output going to `output`
  // (or the lab's log); it is ended with the lab at the latest. Answers its process id, or -1.
  pid_t start(int node, const std::vector<std::string>& argv, const std::string& output = {});
  // Ends a program started with start().
  void stop(pid_t pid);

 private:
  std::string value(const std::string& key) const;

  std::string dir_;
  pid_t pid_ = -1;
  int holdFd_ = -1;
  int homeNetFd_ = -1;
  bool ready_ = false;
  bool unavailable_ = false;
  std::string error_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> children_;
};

// The script, from the source tree.
std::string netlabScript();

}  // namespace lumivane::testing
