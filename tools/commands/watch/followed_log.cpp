/*
 * Follows one log, a file or standard input, as it grows, is rotated or is truncated, and feeds
 * its bytes to a reader. start() opens the source, check() reads what is new and then compares the
 * open file with the one now at the path, and finish() reads the rest and closes the reader's
 * account. Figures and state go into the shared counters under their mutex. concerns() tells
 * whether an inotify event belongs to this log.
 */
#include "followed_log.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "complain.h"

namespace watch {
namespace {

constexpr size_t blockSize = size_t{1} << 20U;
// At most this much is read of one log at a time, so that a log with much
// waiting does not keep the others (and a signal) waiting.
constexpr uint64_t mostReadAtOnce = uint64_t{64} << 20U;

// The folder is watched as well as the file, because a file that does not exist yet cannot be
// watched itself.
constexpr uint32_t folderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
constexpr uint32_t fileEvents = IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;

void say(const std::string &what) { hosttool::complain("watch: " + what); }

}  // namespace

FollowedLog::FollowedLog(std::string path, size_t figures, Counters &counters, logread::Handler &handler,
                         int64_t nowMicros, const std::string &timeFormat)
    : path_(std::move(path)),
      stdin_(path_ == "-"),
      figures_(figures),
      counters_(counters),
      reader_(handler, nowMicros, timeFormat),
      block_(new char[blockSize]) {
  // Splits the path for the folder watch: /var/log/a.log gives /var/log and a.log, a.log gives "."
  // and a.log, and /a.log gives / and a.log.
  const size_t slash = path_.rfind('/');
  folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  base_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

FollowedLog::~FollowedLog() {
  if (!stdin_) closeFile();
}

// Takes counters_.mutex, which is not recursive, so it must not be called with that mutex held.
// The same goes for fault() and feed().
void FollowedLog::setState(const std::string &state, bool open) {
  const std::lock_guard<std::mutex> lock(counters_.mutex);
  counters_.logs[figures_].state = state;
  counters_.logs[figures_].open = open;
}

// A fault is said once, until the log is read again, and counted once.
void FollowedLog::fault(const std::string &what) {
  if (what == lastFault_) return;
  lastFault_ = what;
  say(what);
  const std::lock_guard<std::mutex> lock(counters_.mutex);
  ++counters_.logs[figures_].readErrors;
}

void FollowedLog::addWatches() {
  if (folderWatch_ >= 0) return;
  folderWatch_ = inotify_add_watch(inotify_, folder_.c_str(), folderEvents | IN_ONLYDIR);
  if (folderWatch_ < 0) {
    fault("cannot watch the folder " + folder_ + " of " + path_ + ": " + std::strerror(errno) +
          "; asked again every 5 seconds");
  }
}

// Must come before check(), as it sets the descriptor of standard input and the inotify handle
// that the watches need.
void FollowedLog::start(int inotify, bool fromStart) {
  inotify_ = inotify;
  if (stdin_) {
    descriptor_ = STDIN_FILENO;
    reader_.beginSource("<stdin>");
    sourceOpen_ = true;
    setState("following standard input", true);
    return;
  }
  addWatches();
  // A missing file is no fault to openPath, so an empty lastFault_ is what tells a log still to
  // come from one that cannot be opened.
  if (!openPath(fromStart) && descriptor_ < 0 && lastFault_.empty()) {
    say(path_ + " does not exist: waiting for it");
    missingSaid_ = true;
    setState("waiting for the file", false);
  }
}

// Opens the file now at the path and makes it the current source. On failure it returns false and
// leaves the descriptor as it was; a missing file is passed over in silence, other errors are
// reported as faults.
bool FollowedLog::openPath(bool fromStart) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    if (errno != ENOENT) {
      fault("cannot open " + path_ + ": " + std::strerror(errno));
      setState(std::string("waiting: ") + std::strerror(errno), false);
    }
    return false;
  }
  struct stat status {};
  fstat(descriptor, &status);
  descriptor_ = descriptor;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  position_ = 0;
  // Starting at the end skips what the log held before; this makes sense for regular files only,
  // as a pipe has no end to seek to.
  if (!fromStart && S_ISREG(status.st_mode)) {
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end > 0) position_ = static_cast<uint64_t>(end);
  }
  // closeFile() leaves the reader's source open, so the previous one is ended here, when its
  // successor is at hand.
  if (sourceOpen_) reader_.endSource();
  reader_.beginSource(path_);
  sourceOpen_ = true;
  fileWatch_ = inotify_add_watch(inotify_, path_.c_str(), fileEvents);
  lastFault_.clear();
  missingSaid_ = false;
  setState("following", true);
  return true;
}

void FollowedLog::closeFile() {
  if (fileWatch_ >= 0) inotify_rm_watch(inotify_, fileWatch_);
  fileWatch_ = -1;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

// The reader runs with the mutex held, so nothing it calls may lock that mutex. The reader keeps
// running totals, which are copied, whereas bytes are added up here.
void FollowedLog::feed(const char *data, size_t size) {
  const std::lock_guard<std::mutex> lock(counters_.mutex);
  reader_.feed(data, size);
  LogFigures &figures = counters_.logs[figures_];
  figures.bytes += size;
  figures.lines = reader_.lines();
  figures.untagged = reader_.untaggedReports().count;
  figures.undated = reader_.undatedReports().count;
}

// Reads until nothing is waiting. more means that the limit was reached and the caller should come
// back, done that the source is drained for now, and failed that a fault was reported.
FollowedLog::Read FollowedLog::readAvailable() {
  uint64_t done = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor_, block_.get(), blockSize);
    if (got > 0) {
      feed(block_.get(), static_cast<size_t>(got));
      position_ += static_cast<uint64_t>(got);
      done += static_cast<uint64_t>(got);
      // Standard input is read once each time it is ready: another read
      // would wait.
      if (stdin_) return Read::done;
      if (done >= mostReadAtOnce) return Read::more;
      continue;
    }
    if (got == 0) {
      // For standard input a read of 0 is the real end, handled once through ended_; for a file it
      // just means that nothing new has been written.
      if (stdin_ && !ended_) {
        ended_ = true;
        {
          const std::lock_guard<std::mutex> lock(counters_.mutex);
          reader_.finish();
          counters_.logs[figures_].lines = reader_.lines();
        }
        setState("standard input has ended", false);
        say("standard input has ended");
      }
      return Read::done;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Read::done;
    fault("cannot read " + path_ + " at byte " + std::to_string(position_) + ": " + std::strerror(errno));
    return Read::failed;
  }
}

// Returns true when the log has more waiting and should be checked again without waiting for an
// event.
bool FollowedLog::check() {
  if (stdin_) {
    if (!ended_) readAvailable();
    return false;
  }
  if (descriptor_ >= 0) {
    const Read read = readAvailable();
    // Returning before the path is looked at makes sure that an old file is read to its end before
    // a rotation is acted on.
    if (read == Read::more) return true;
    if (read == Read::failed) {
      closeFile();
      setState("waiting: the file could not be read", false);
      return false;
    }
  }
  struct stat byPath {};
  const bool exists = ::stat(path_.c_str(), &byPath) == 0;
  if (descriptor_ < 0) {
    if (exists && openPath(true)) return readAvailable() == Read::more;
    return false;
  }
  // A file is known by device and inode together, since inode numbers repeat across file systems.
  if (exists && (byPath.st_ino != inode_ || byPath.st_dev != device_)) {
    // Renamed away (and read to its end above), a new file in its place.
    closeFile();
    {
      const std::lock_guard<std::mutex> lock(counters_.mutex);
      ++counters_.logs[figures_].renamed;
    }
    say(path_ + " was rotated (a new file in its place): reading the new one from its start");
    if (openPath(true)) return readAvailable() == Read::more;
    return false;
  }
  if (!exists) {
    if (!missingSaid_) {
      say(path_ + " was removed or renamed: the file open is read on until a new one comes");
      missingSaid_ = true;
      setState("waiting for a new file; the old one read on", true);
    }
    return false;
  }
  struct stat open {};
  // A file shorter than what was already read must have been cut: with 5000 bytes read and a size
  // of 120, reading starts again at 0. The inode is unchanged, so the test above does not see this
  // case.
  if (fstat(descriptor_, &open) == 0 && S_ISREG(open.st_mode) && static_cast<uint64_t>(open.st_size) < position_) {
    {
      const std::lock_guard<std::mutex> lock(counters_.mutex);
      ++counters_.logs[figures_].truncated;
      reader_.endSource();
      reader_.beginSource(path_);
    }
    say(path_ + " was truncated (copied and truncated): reading it again from its start");
    ::lseek(descriptor_, 0, SEEK_SET);
    position_ = 0;
    return readAvailable() == Read::more;
  }
  return false;
}

// Closes the log and opens its path anew, going on at the old position if it is still the same
// file and reading from the start if not.
void FollowedLog::reopen() {
  if (stdin_) return;
  const bool had = descriptor_ >= 0;
  if (had) {
    // What the old file still holds is read first, because after the close it may no longer be
    // reachable by its path.
    while (readAvailable() == Read::more) {
    }
  }
  const dev_t device = device_;
  const ino_t inode = inode_;
  const uint64_t position = position_;
  closeFile();
  lastFault_.clear();
  addWatches();
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  // The size test matters even for the same inode: a file now shorter than position was truncated
  // and has to be read from its start. When reading goes on, the reader's source is not ended, so
  // a line half read can be completed.
  if (had && descriptor >= 0 && fstat(descriptor, &status) == 0 && status.st_dev == device && status.st_ino == inode &&
      static_cast<uint64_t>(status.st_size) >= position) {
    // The same file: read on where it was.
    descriptor_ = descriptor;
    ::lseek(descriptor_, static_cast<off_t>(position), SEEK_SET);
    fileWatch_ = inotify_add_watch(inotify_, path_.c_str(), fileEvents);
    say(path_ + " reopened");
    setState("following", true);
    check();
    return;
  }
  if (descriptor >= 0) ::close(descriptor);
  say(path_ + " reopened: reading it from its start");
  if (openPath(true)) {
    while (readAvailable() == Read::more) {
    }
  } else if (lastFault_.empty()) {
    setState("waiting for the file", false);
  }
}

// Takes in what is left and has the reader finish; meant as the last step for this log.
void FollowedLog::finish() {
  if (descriptor_ >= 0 && !ended_) {
    if (stdin_) {
      // What standard input holds now, without waiting for more.
      const int flags = fcntl(descriptor_, F_GETFL);
      // Without O_NONBLOCK the read could wait for input that does not come. The old flags are
      // restored, as they belong to the open file description, which other processes may share.
      fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
      while (!ended_) {
        const ssize_t got = ::read(descriptor_, block_.get(), blockSize);
        if (got <= 0) break;
        feed(block_.get(), static_cast<size_t>(got));
      }
      fcntl(descriptor_, F_SETFL, flags);
    } else {
      while (readAvailable() == Read::more) {
      }
    }
  }
  // At the end of standard input readAvailable() has already finished the reader, so it must not
  // be done twice.
  if (ended_) return;
  const std::lock_guard<std::mutex> lock(counters_.mutex);
  reader_.finish();
  counters_.logs[figures_].lines = reader_.lines();
}

void FollowedLog::settle() {
  const std::lock_guard<std::mutex> lock(counters_.mutex);
  reader_.settle();
}

bool FollowedLog::concerns(int watch, const char *name) const {
  if (stdin_) return false;
  if (watch == fileWatch_) return true;
  // The folder watch also reports other files, and logs in one folder share a single watch
  // descriptor, so the name decides. Events about the folder itself carry no name.
  return watch == folderWatch_ && name != nullptr && base_ == name;
}

}  // namespace watch
