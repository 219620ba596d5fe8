/*
 * Writes debug log files without making the caller wait for the disk. open turns a name into a
 * path, starts a LogWriter thread for it and returns a QueuedLogFile whose writes only enqueue
 * lines. Dropping that file closes the writer, which drains its queue, closes the target and marks
 * itself finished. A file opened again while its old writer still runs gets a thread that first
 * waits for the old one. DiskLogFiles keeps every unfinished writer so its destructor can wait for
 * them up to exitWait.
 */
#include "platform/linux/DiskLogFiles.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace lumivane::linux_platform {

namespace {

// What the engine holds while the file is open; dropping it hands the queue to the writer.
class QueuedLogFile final : public LogFile {
 public:
  QueuedLogFile(std::shared_ptr<LogWriter> writer, std::string absolutePath)
      : writer_(std::move(writer)), absolutePath_(std::move(absolutePath)) {}
  // close only marks the queue closed and returns; the detached thread does the remaining writing.
  ~QueuedLogFile() override { writer_->close(); }

  void write(std::string_view line) override { writer_->enqueue(std::string(line)); }
  std::string absolutePath() const override { return absolutePath_; }

 private:
  std::shared_ptr<LogWriter> writer_;
  std::string absolutePath_;
};

// Serves as the key that tells two opens of one file apart: "logs/../a.log" with /w as working
// directory becomes "/w/a.log". On error the path is kept as given.
std::string absoluteForm(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

std::unique_ptr<AppendingFile> AppendingFile::open(const std::string& path) {
  // O_APPEND puts each write at the file's current end; mode 0644 is further reduced by the
  // process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AppendingFile>(new AppendingFile(fd));
}

AppendingFile::~AppendingFile() {
  ::close(fd_);
}

void AppendingFile::write(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of this line; the next line is still tried.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::shared_ptr<LogWriter> LogWriter::start(std::unique_ptr<LogSink> target,
                                            std::shared_ptr<LogWriter> previous) {
  auto writer = std::make_shared<LogWriter>();
  if (!target) {
    // Marked closed and finished at once, so enqueue drops every line and waitUntilFinished
    // returns true immediately.
    writer->closed_ = writer->finished_ = true;
    return writer;
  }
  writer->target_ = std::move(target);
  // Detached: nobody joins it, so nobody can be made to wait for the disk. It keeps the
  // writer alive until it has written everything.
  std::thread thread([writer, previous = std::move(previous)] { writer->run(previous); });
  ::pthread_setname_np(thread.native_handle(), "lumivane.logger");
  thread.detach();
  return writer;
}

void LogWriter::enqueue(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    lines_.push_back(std::move(line));
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex
  // just held here.
  wake_.notify_one();
}

void LogWriter::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
}

bool LogWriter::waitUntilFinished(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate form returns finished_ as it stands at the deadline; with time_point::min() it
  // checks without waiting.
  return finishedSignal_.wait_until(lock, deadline, [this] { return finished_; });
}

void LogWriter::run(const std::shared_ptr<LogWriter>& previous) {
  // Blocks this writer's thread, not the caller of open, until the previous writer of the same
  // file has closed it, so lines of the two opens are not interleaved.
  if (previous) {
    std::unique_lock lock(previous->mutex_);
    previous->finishedSignal_.wait(lock, [&] { return previous->finished_; });
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !lines_.empty(); });
    // Waking with an empty queue means closed; a closed writer with queued lines still writes them
    // all first.
    if (lines_.empty()) break;  // closed, and everything written
    // Taking the whole queue lets enqueue keep adding while this batch is written without the
    // lock; clear leaves the moved-from deque known to be empty.
    auto batch = std::move(lines_);
    lines_.clear();
    lock.unlock();
    for (const auto& line : batch)
      target_->write(line);
    lock.lock();
  }
  lock.unlock();
  // The target is destroyed, and the file closed, outside the lock, so a slow close blocks neither
  // enqueue nor waiters.
  target_.reset();
  lock.lock();
  finished_ = true;
  finishedSignal_.notify_all();
}

DiskLogFiles::DiskLogFiles(std::chrono::milliseconds exitWait, Opener opener, std::string directory)
    : exitWait_(exitWait), opener_(std::move(opener)), directory_(std::move(directory)) {}

DiskLogFiles::~DiskLogFiles() {
  finish(std::chrono::steady_clock::now() + exitWait_);
}

DiskLogFiles::Opener DiskLogFiles::defaultOpener() {
  return
      [](const std::string& path) -> std::unique_ptr<LogSink> { return AppendingFile::open(path); };
}

std::unique_ptr<LogFile> DiskLogFiles::open(const std::string& name) {
  std::string path = name;
  // Absolute names are opened as given; only relative ones are placed in directory_.
  if (!directory_.empty() && !name.starts_with('/')) {
    // A folder that cannot be made leaves the open to fail, and the lines are dropped.
    std::error_code error;
    if (std::filesystem::create_directories(directory_, error))
      std::filesystem::permissions(directory_, std::filesystem::perms::owner_all, error);
    path = directory_ + "/" + name;
  }
  const std::string absolute = absoluteForm(path);
  std::lock_guard lock(mutex_);
  // Drops writers that have already finished, checking without waiting.
  std::erase_if(writers_, [](const auto& entry) {
    return entry.second->waitUntilFinished(std::chrono::steady_clock::time_point::min());
  });
  std::shared_ptr<LogWriter> previous;
  // Keeps the last match, the most recently started writer of this file, which itself waits for
  // any before it.
  for (const auto& [file, writer] : writers_)
    if (file == absolute) previous = writer;
  // The opener gets the path as built, while the list keys on its absolute form.
  auto writer = LogWriter::start(opener_(path), std::move(previous));
  writers_.emplace_back(absolute, writer);
  return std::make_unique<QueuedLogFile>(std::move(writer), absolute);
}

bool DiskLogFiles::finish(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::pair<std::string, std::shared_ptr<LogWriter>>> writers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the waits below run without mutex_, leaving open usable meanwhile.
    writers = writers_;
  }
  bool all = true;
  for (const auto& [file, writer] : writers)
    all = writer->waitUntilFinished(deadline) && all;
  return all;
}

}  // namespace lumivane::linux_platform
