// One log followed as tail -F follows it: from its end (or its start), on
// through rotation by rename (the old file is read to its end before the new
// one is taken) and by copy and truncate (a file that shrinks is read again
// from its start); a file missing, or removed for a while, is waited for.
// inotify says when to look, on the log's folder (a file made, moved or
// removed there) and on the file open (written, moved, removed); nothing is
// polled. Standard input ("-") is read as it comes.
//
// Each log has a reader of its own (the one refusals reads with), fed
// incrementally; the files a log is rotated through are sources of that one
// reader in turn, as refusals reads host.log.1 then host.log.
#ifndef MSGSIEVE_TOOLS_WATCH_FOLLOWED_LOG_H
#define MSGSIEVE_TOOLS_WATCH_FOLLOWED_LOG_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "log_reader.h"
#include "watch_counters.h"

namespace watch {

class FollowedLog {
 public:
  // figures: this log's entry of counters.logs.
  FollowedLog(std::string path, size_t figures, Counters &counters, logread::Handler &handler, int64_t nowMicros,
              const std::string &timeFormat);
  ~FollowedLog();
  FollowedLog(const FollowedLog &) = delete;
  FollowedLog &operator=(const FollowedLog &) = delete;

  // Opens the log (from its end unless fromStart) and asks inotify about it.
  void start(int inotify, bool fromStart);
  // Reads what is new and follows a rotation. True when a read was left
  // unfinished (much was waiting) and the log should be looked at again.
  bool check();
  // SIGHUP: the rest of the file read, the path opened anew (the same file
  // goes on where it was).
  void reopen();
  // The end: what is left read and the reader finished.
  void finish();
  // Gives out a whole report held at the end of a quiet log.
  void settle();
  bool holdsReport() const { return reader_.holdsWholeReport(); }

  bool isStdin() const { return stdin_; }
  int descriptor() const { return descriptor_; }
  bool ended() const { return ended_; }  // standard input has ended
  bool watchesFolder() const { return folderWatch_ >= 0 || stdin_; }
  // Asks inotify about the log's folder again (it did not exist).
  void watchFolder() { addWatches(); }
  bool concerns(int watch, const char *name) const;

 private:
  enum class Read : uint8_t { done, more, failed };
  Read readAvailable();
  bool openPath(bool fromStart);
  void closeFile();
  void addWatches();
  void setState(const std::string &state, bool open);
  void fault(const std::string &what);
  void feed(const char *data, size_t size);

  std::string path_;
  std::string folder_;
  std::string base_;
  bool stdin_ = false;
  size_t figures_;
  Counters &counters_;
  logread::Reader reader_;
  int inotify_ = -1;
  int folderWatch_ = -1;
  int fileWatch_ = -1;
  int descriptor_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint64_t position_ = 0;  // bytes read of the file open
  bool sourceOpen_ = false;
  bool missingSaid_ = false;
  bool ended_ = false;
  std::string lastFault_;
  std::unique_ptr<char[]> block_;
};

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_FOLLOWED_LOG_H
