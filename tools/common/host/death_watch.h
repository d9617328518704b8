// A plug-in that ends the process while it screens a message (it calls
// exit, it aborts, it faults) would end the command without a word, or with
// the plug-in's own exit status, which a script takes for an answer: exit(0)
// from side B of a compare would read as "no message differs". While a
// command watches, the message a plug-in screens is noted before each call
// (a few stores, so that a replay keeps its speed); an exit or a fatal
// signal meanwhile is reported on standard error (which plug-in, which
// message, the lines that reproduce it), the outputs are flushed, and the
// tool ends with status 2, as a fuzzer reports a crash.
#ifndef MSGSIEVE_TOOLS_DEATH_WATCH_H
#define MSGSIEVE_TOOLS_DEATH_WATCH_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture_reader.h"

namespace hosttool::deathwatch {

// The message at hand. side null: no plug-in is screening.
struct Screening {
  const char *side = nullptr;              // "the plug-in", "side B's plug-in"
  const unsigned char *message = nullptr;  // as the capture holds it
  size_t size = 0;
  const unsigned char *prefix = nullptr;  // its version 2 record prefix, or null
  uint64_t offset = 0;                    // where its record begins in the capture
  // Instead of the fields above, the reader's current record: a replay
  // notes only the side for each message.
  const capture::Reader *reader = nullptr;
};

// Written by the command, read by the handlers: the tool's own state.
inline Screening current;

inline void screening(const char *side, const unsigned char *message, size_t size, const unsigned char *prefix,
                      uint64_t offset) {
  current.message = message;
  current.size = size;
  current.prefix = prefix;
  current.offset = offset;
  current.reader = nullptr;
  current.side = side;
}
// The reader's current record is the one screened whenever a side is named.
inline void screeningRecordsOf(const capture::Reader *reader) { current.reader = reader; }
inline void screened() { current.side = nullptr; }

// The lines after the report's first that reproduce the message, each
// ending in a newline.
using Reproducer = std::string (*)(const Screening &screening, const void *context);

// For the life of the object, an exit or a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) while a plug-in screens is
// reported so; at any other time the process ends as it would have.
class Watch {
 public:
  Watch(Reproducer reproducer, const void *context);
  ~Watch();
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
};

// The report's text: "SIDE ended the process with HOW while screening the
// message at byte offset N:" and the reproducer's lines.
std::string report(const std::string &how);

}  // namespace hosttool::deathwatch

#endif  // MSGSIEVE_TOOLS_DEATH_WATCH_H
