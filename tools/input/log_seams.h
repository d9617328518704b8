// Where one log file of a rotated set ends and the next begins, a report
// may still be open: its dump whole but watched for a line that goes on
// past it. Files read apart can be joined exactly when the next file's
// first lines could not go on any dump.
#ifndef MSGSIEVE_TOOLS_LOG_SEAMS_H
#define MSGSIEVE_TOOLS_LOG_SEAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log_reader.h"

namespace logread {

// Watches the first lines of a file, as they are fed in pieces, for one
// that could go on a dump (a dump line of any prefix, or one too long to
// tell). Past those lines it costs one comparison a piece.
class SeamWatch {
 public:
  // How many first lines a whole report, held at the end of a file, is
  // watched for in the next.
  static constexpr uint32_t watchedLines = lookaheadLines + 1;

  void feed(const char *data, size_t size);
  // The file has ended.
  void end();
  // True once the watched lines have all been seen and none could go on a
  // dump; false while fewer have been seen (a short file leaves the report
  // open into the file after it).
  bool clean() const { return seen_ >= watchedLines && !dumpLike_; }
  // Whether more of the file could still change clean().
  bool decided() const { return seen_ >= watchedLines || dumpLike_ || ended_; }

 private:
  void look(std::string_view line);

  uint32_t seen_ = 0;
  bool dumpLike_ = false;
  bool ended_ = false;
  std::string carry_;
};

}  // namespace logread

#endif  // MSGSIEVE_TOOLS_LOG_SEAMS_H
