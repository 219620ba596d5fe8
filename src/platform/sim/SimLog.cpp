/*
 * Records log output in memory for a simulated machine. RecordingLogSink keeps every line written
 * to it. RecordingLogFiles keeps each file's lines under its absolute path, so reopening a path
 * appends to the same lines. Each File handle adds to a per-path count while it lives, which lets
 * isOpen tell whether any handle to that path is still alive.
 */
#include "platform/sim/SimLog.hpp"

namespace lumivane::sim {

// The prefix is cut only when the host tag starts at column 24, right after the 23-character stamp
// and a space; any other line is returned whole.
std::vector<std::string> RecordingLogSink::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    // "yyyy-MM-dd HH:mm:ss.SSS [LOCAL:host] message"
    auto tag = line.find("] ", 24);
    if (line.size() > 24 && line.compare(24, 7, "[LOCAL:") == 0 && tag != std::string::npos)
      out.push_back(line.substr(tag + 2));
    else
      out.push_back(line);
  }
  return out;
}

bool RecordingLogSink::hasMessage(std::string_view message) const {
  for (const auto& m : messages())
    if (m == message) return true;
  return false;
}

class RecordingLogFiles::File final : public LogFile {
 public:
  File(Contents* contents, std::string absolutePath)
      : contents_(contents), absolutePath_(std::move(absolutePath)) {
    // The count drops again in the destructor, so isOpen stays true until the last handle to a
    // path is destroyed.
    if (contents_) ++contents_->openHandles;
  }
  ~File() override {
    if (contents_) --contents_->openHandles;
  }
  void write(std::string_view line) override {
    if (contents_) contents_->lines.emplace_back(line);
  }
  std::string absolutePath() const override { return absolutePath_; }

 private:
  Contents* contents_;  // none when the file could not be opened
  std::string absolutePath_;
};

std::string RecordingLogFiles::absolute(const std::string& path) const {
  // For example, "app.log" becomes "/home/sim/app.log" with the default working directory; an
  // empty path becomes the directory followed by a slash.
  return !path.empty() && path.front() == '/' ? path : workingDirectory + "/" + path;
}

std::unique_ptr<LogFile> RecordingLogFiles::open(const std::string& path) {
  const std::string full = absolute(path);
  const bool refused = unopenable.contains(path) || unopenable.contains(full);
  // A refused path still gets a handle, but with no contents, so its writes vanish. Otherwise
  // operator[] creates the entry on the first open and reuses it later.
  Contents* contents = refused ? nullptr : &files_[full];
  return std::make_unique<File>(contents, full);
}

std::vector<std::string> RecordingLogFiles::lines(const std::string& path) const {
  auto found = files_.find(absolute(path));
  return found == files_.end() ? std::vector<std::string>{} : found->second.lines;
}

bool RecordingLogFiles::isOpen(const std::string& path) const {
  auto found = files_.find(absolute(path));
  return found != files_.end() && found->second.openHandles > 0;
}

}  // namespace lumivane::sim
