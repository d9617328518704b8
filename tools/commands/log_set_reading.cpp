#include "log_set_reading.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "log_seams.h"
#include "stop.h"

namespace hosttool {
namespace {

// A report or an incomplete report as a file's own reader handed it over,
// held until the files before it have been joined.
struct Finding {
  bool complete = true;  // a report; otherwise an incomplete one
  logread::ReportKind kind = logread::ReportKind::refusal;
  uint32_t type = 0;
  std::string typeText;
  std::string reason;
  std::string head;
  std::vector<unsigned char> message;
  uint32_t maskedBytes = 0;
  std::optional<int64_t> microseconds;
  uint64_t line = 0;
  logread::Fault fault = logread::Fault::cut;

  size_t bytes() const { return sizeof *this + typeText.size() + reason.size() + head.size() + message.size(); }
};

void merge(logread::LineTally &into, const logread::LineTally &part) {
  if (into.count == 0 && part.count > 0) {
    into.source = part.source;
    into.line = part.line;
  }
  into.count += part.count;
}

// The findings' tallies of a reader that has read its last file of the set.
void absorb(LogSetRead &read, const logread::Reader &reader) {
  read.lines += reader.lines();
  merge(read.untagged, reader.untaggedReports());
  merge(read.undated, reader.undatedReports());
  const std::vector<logread::SourceStamps> &stamps = reader.sourceStamps();
  read.stamps.insert(read.stamps.end(), stamps.begin(), stamps.end());
}

// One file of the set: read by a thread into a reader of its own, its
// findings queued for the joining thread.
class FileRead : public logread::Handler {
 public:
  FileRead(const LogInput &log, size_t index) : log_(log), index_(index) {
    // A path that cannot be looked at is left to a thread, which names the
    // failure to open it.
    struct stat status {};
    onJoiningThread_ = log.path == "-" || (::stat(log.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode));
  }

  const LogInput &log() const { return log_; }
  size_t index() const { return index_; }
  bool fromStdin() const { return log_.path == "-"; }
  // Standard input, a pipe or a terminal is read on the joining thread in
  // its turn, which the stop signal reaches: a read that waits there for
  // more is cut short by it, as in the one-at-a-time read.
  bool onJoiningThread() const { return onJoiningThread_; }

  // The reading thread's part.
  void read(const LogSetOptions &options) {
    const int descriptor = ::open(log_.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      openError_ = "cannot open " + log_.path + ": " + std::strerror(errno);
      opened_ = finished_ = seamDecided_ = true;
      changed_.notify_all();
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      opened_ = true;
      changed_.notify_all();
    }
    reader_ = std::make_unique<logread::Reader>(*this, options.now, options.timeFormat);
    reader_->beginSource(log_.name);
    SourceReader source(
        [this](const char *text, size_t size, uint64_t bytesRead) {
          if (!seamDecided_) {
            seam_.feed(text, size);
            if (seam_.decided()) publishSeam();
          }
          reader_->feed(text, size);
          lines_.store(reader_->lines(), std::memory_order_relaxed);
          bytes_.store(bytesRead, std::memory_order_relaxed);
        },
        [this] { return stopRequested() || calledOff_.load(std::memory_order_relaxed); });
    std::string error = source.read(descriptor, log_.name);
    reader_->endSource();
    ::close(descriptor);
    seam_.end();
    lines_.store(reader_->lines(), std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(mutex_);
    readError_ = std::move(error);
    seamDecided_ = true;
    seamClean_ = seam_.clean();
    finished_ = true;
    changed_.notify_all();
  }

  // The joining thread's part: false when the stop flag came first (its
  // thread may never begin it); error: why it did not open.
  bool waitOpened(std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!opened_ && !stopRequested()) changed_.wait_for(lock, ProgressMeter::period);
    error = openError_;
    return opened_;
  }
  // Whether a whole report held open at the end of the file before may
  // be given out before this file's findings (none of its first lines
  // could go on its dump); false too when the stop flag came first.
  bool waitSeamClean() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!seamDecided_ && !stopRequested()) changed_.wait_for(lock, ProgressMeter::period);
    return seamDecided_ && seamClean_;
  }
  // Hands the findings on as they come until the file is read; the
  // reader, left as the file's end left it, is then the joining thread's.
  template <typename Update>
  logread::Reader *joinInto(logread::Handler &handler, const Update &update) {
    std::deque<Finding> taken;
    for (;;) {
      bool finished = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_ = true;
        if (findings_.empty() && !finished_) changed_.wait_for(lock, ProgressMeter::period);
        taken.swap(findings_);
        heldBytes_ = 0;
        finished = finished_;
        changed_.notify_all();
      }
      for (const Finding &finding : taken) handOn(finding, handler);
      pendingRefusals_.store(0, std::memory_order_relaxed);
      taken.clear();
      update();
      if (finished || stopRequested()) break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) return nullptr;  // stopped while it was read
    forward_ = &handler;
    return reader_.get();
  }
  const std::string &readError() const { return readError_; }
  // The file is read elsewhere: its thread stops at its next piece.
  void callOff() {
    calledOff_.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
  bool calledOff() const { return calledOff_.load(std::memory_order_relaxed); }

  // What the file has given so far, for the progress line.
  uint64_t lines() const { return lines_.load(std::memory_order_relaxed); }
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t pendingRefusals() const { return pendingRefusals_.load(std::memory_order_relaxed); }
  void setProgress(uint64_t lines, uint64_t bytes) {
    lines_.store(lines, std::memory_order_relaxed);
    bytes_.store(bytes, std::memory_order_relaxed);
  }

  // The file's reader hands its findings here.
  void report(const logread::Report &report) override {
    if (forward_ != nullptr) {
      forward_->report(report);
      return;
    }
    Finding finding;
    finding.kind = report.kind;
    finding.type = report.type;
    finding.typeText.assign(report.typeText);
    finding.reason.assign(report.reason);
    finding.head.assign(report.head);
    finding.message.assign(report.message, report.message + report.size);
    finding.maskedBytes = report.maskedBytes;
    finding.microseconds = report.microseconds;
    finding.line = report.line;
    if (report.kind == logread::ReportKind::refusal) pendingRefusals_.fetch_add(1, std::memory_order_relaxed);
    queue(std::move(finding));
  }
  void incomplete(const logread::Incomplete &incomplete) override {
    if (forward_ != nullptr) {
      forward_->incomplete(incomplete);
      return;
    }
    Finding finding;
    finding.complete = false;
    finding.kind = incomplete.kind;
    finding.typeText.assign(incomplete.typeText);
    finding.reason.assign(incomplete.reason);
    finding.microseconds = incomplete.microseconds;
    finding.line = incomplete.line;
    finding.fault = incomplete.fault;
    queue(std::move(finding));
  }

 private:
  void publishSeam() {
    const std::lock_guard<std::mutex> lock(mutex_);
    seamDecided_ = true;
    seamClean_ = seam_.clean();
    changed_.notify_all();
  }

  // Memory stays bounded: before its turn a file holds at most
  // readAheadBytesPerThread of findings, then waits for it.
  void queue(Finding &&finding) {
    const size_t size = finding.bytes();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!turn_ && heldBytes_ + size > readAheadBytesPerThread && !calledOff() && !stopRequested()) {
      changed_.wait_for(lock, ProgressMeter::period);
    }
    if (calledOff()) return;
    heldBytes_ += size;
    findings_.push_back(std::move(finding));
    changed_.notify_all();
  }

  void handOn(const Finding &finding, logread::Handler &handler) const {
    if (finding.complete) {
      logread::Report report;
      report.kind = finding.kind;
      report.type = finding.type;
      report.typeText = finding.typeText;
      report.reason = finding.reason;
      report.head = finding.head;
      report.message = finding.message.empty() ? nullptr : finding.message.data();
      report.size = finding.message.size();
      report.maskedBytes = finding.maskedBytes;
      report.microseconds = finding.microseconds;
      report.source = log_.name;
      report.line = finding.line;
      handler.report(report);
      return;
    }
    logread::Incomplete incomplete;
    incomplete.kind = finding.kind;
    incomplete.typeText = finding.typeText;
    incomplete.reason = finding.reason;
    incomplete.microseconds = finding.microseconds;
    incomplete.source = log_.name;
    incomplete.line = finding.line;
    incomplete.fault = finding.fault;
    handler.incomplete(incomplete);
  }

  const LogInput &log_;
  size_t index_;
  bool onJoiningThread_ = false;
  std::unique_ptr<logread::Reader> reader_;
  logread::SeamWatch seam_;
  logread::Handler *forward_ = nullptr;  // once joined: findings go straight there
  std::atomic<bool> calledOff_{false};
  std::atomic<uint64_t> lines_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> pendingRefusals_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  std::string openError_;
  bool seamDecided_ = false;
  bool seamClean_ = false;
  bool turn_ = false;
  bool finished_ = false;
  std::string readError_;
  std::deque<Finding> findings_;
  size_t heldBytes_ = 0;
};

// Reads one log into a reader on the joining thread, as the one-at-a-time
// read does: standard input, and a file whose first lines go on a report
// that the file before left open.
class HereReader {
 public:
  HereReader(logread::Handler &handler, const LogSetOptions &options) : handler_(handler), options_(options) {}

  // Reads log into current (made when there is none yet); false when it
  // does not open.
  void read(FileRead &file, logread::Reader *&current, LogSetRead &read, const std::function<void()> &update) {
    const LogInput &log = file.log();
    const int descriptor = file.fromStdin() ? STDIN_FILENO : ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      read.errors.push_back("cannot open " + log.path + ": " + std::strerror(errno));
      return;
    }
    if (current == nullptr) {
      own_ = std::make_unique<logread::Reader>(handler_, options_.now, options_.timeFormat);
      current = own_.get();
    }
    logread::Reader &reader = *current;
    const uint64_t linesBefore = reader.lines();
    reader.beginSource(log.name);
    read.readSources.push_back(file.index());
    SourceReader source(
        [&](const char *text, size_t size, uint64_t bytesRead) {
          reader.feed(text, size);
          file.setProgress(reader.lines() - linesBefore, bytesRead);
          update();
        },
        stopRequested);
    std::string error = source.read(descriptor, log.name, log.held);
    reader.endSource();
    if (!file.fromStdin()) ::close(descriptor);
    if (!error.empty()) read.errors.push_back(std::move(error));
  }

 private:
  logread::Handler &handler_;
  const LogSetOptions &options_;
  std::unique_ptr<logread::Reader> own_;
};

}  // namespace

unsigned defaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

LogSetRead readLogSet(const std::vector<LogInput> &logs, logread::Handler &handler, const LogSetOptions &options,
                      ProgressMeter &progress) {
  std::vector<std::unique_ptr<FileRead>> files;
  for (size_t index = 0; index < logs.size(); ++index) files.push_back(std::make_unique<FileRead>(logs[index], index));
  // The threads take the files in the order they are joined, so the file
  // being joined is always read or being read, and no thread waits on one
  // that none has begun.
  // One thread, or one file: read in turn on this thread, as ever.
  const bool parallel = options.jobs > 1 && logs.size() > 1;
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const size_t threadCount = parallel ? std::min<size_t>(options.jobs, logs.size()) : 0;
  for (size_t thread = 0; thread < threadCount; ++thread) {
    threads.emplace_back([&files, &next, &options] {
      for (size_t index = next++; index < files.size() && !stopRequested(); index = next++) {
        if (!files[index]->onJoiningThread() && !files[index]->calledOff()) files[index]->read(options);
      }
    });
  }
  // The reader whose state goes on into the next file: a report still open
  // at the end of one file may go on in the next, as one log.
  logread::Reader *current = nullptr;
  const std::function<void()> update = [&files, &options, &progress, &current] {
    uint64_t lines = 0;
    uint64_t bytes = 0;
    uint64_t found = options.refusalsSoFar ? options.refusalsSoFar() : 0;
    // A whole refusal held while the next lines tell whether its dump goes on.
    if (current != nullptr && current->holdsRefusal()) ++found;
    for (const std::unique_ptr<FileRead> &file : files) {
      lines += file->lines();
      bytes += file->bytes();
      found += file->pendingRefusals();
    }
    progress.update(lines, bytes);
    progress.updateFound(found);
  };

  LogSetRead read;
  HereReader here(handler, options);
  const auto leave = [&read, &current] {
    if (current == nullptr) return;
    current->finish();
    absorb(read, *current);
    current = nullptr;
  };
  for (const std::unique_ptr<FileRead> &file : files) {
    if (stopRequested()) break;
    if (file->onJoiningThread() || !parallel) {
      here.read(*file, current, read, update);
      continue;
    }
    std::string openError;
    if (!file->waitOpened(openError)) break;  // stopped
    if (!openError.empty()) {
      read.errors.push_back(openError);
      continue;
    }
    // A file read apart began with no report open. That is how the one
    // before it left the reader, or a whole report is held and none of the
    // file's first lines could go on its dump: it is then given out first,
    // as those lines would have let it go.
    const bool apart =
        current == nullptr || !current->reportOpen() || (current->holdsWholeReport() && file->waitSeamClean());
    if (!apart) {
      file->callOff();
      here.read(*file, current, read, update);
      continue;
    }
    leave();
    read.readSources.push_back(file->index());
    current = file->joinInto(handler, update);
    if (current == nullptr) break;  // stopped
    if (!file->readError().empty()) read.errors.push_back(file->readError());
  }
  leave();
  for (std::thread &thread : threads) {
    // A thread still reading has been stopped, or reads a file past the
    // stop: each sees the flag at its next piece.
    thread.join();
  }
  return read;
}

}  // namespace hosttool
