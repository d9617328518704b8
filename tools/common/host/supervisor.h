// A plug-in that ends the process (an exit of any status, _exit and
// exit_group included, a fault, SIGKILL, a heap it damaged), that hangs, or
// that forks must not make the tool lie: compare's exit status is what a CI
// job trusts. So a command that loads plug-ins does its work in a process of
// its own, the worker, and the tool's first process, the supervisor, waits
// on it and speaks for it when it ends without having finished: which side,
// in which phase (start-up, screening, shut-down), which message, with the
// lines that reproduce it, after the summary of what was screened before;
// the tool then ends with status 2, as a fuzzer reports a crash.
//
// The worker tells the supervisor where it stands through one page that both
// see (`note`), written as cheaply as a global: the phase once, the side
// before and after each call into a plug-in, and the record at hand as its
// reader or its engine already holds it. What it has counted lives in the
// shared heap (shared_heap.h), and its Account, made there, knows how to
// print it.
//
// The worker is a process group of its own, so that what a plug-in forks is
// in it too: SIGINT and SIGTERM reach them all, and nothing of it is left
// running when the tool ends. A process a plug-in forks never speaks for the
// tool: it ends as it likes, without a report and without the tool's
// buffered output.
#ifndef MSGSIEVE_TOOLS_SUPERVISOR_H
#define MSGSIEVE_TOOLS_SUPERVISOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenario_lines.h"

namespace hosttool::supervision {

enum class Phase : uint8_t { idle, startingUp, screening, shuttingDown, done };

inline constexpr int8_t noSide = -1;

// What the worker did, told after its end by the supervisor, which runs this
// code on the worker's objects (made on the shared heap after supervise
// began). Both are called only once the worker is gone.
class Account {
 public:
  Account() = default;
  virtual ~Account() = default;
  Account(const Account &) = delete;
  Account &operator=(const Account &) = delete;

  // Where the worker stands now, to tell a message that hangs from a
  // stream of them: something that changes from one record to the next.
  // Called while the worker runs: it reads, and allocates nothing.
  virtual uint64_t position() const = 0;
  // " the message at byte offset N:\n" and the lines that reproduce it, for
  // side; empty when no record is at hand.
  virtual std::string recordAtHand(int side) const = 0;
  // Unless the summary was printed already: prints the summary of what was
  // screened before (nothing when the phase says nothing was), as cut short; note is
  // what the supervisor says of the end (a JSON document holds it among its
  // errors, the text goes to standard error after it).
  virtual void printSoFar(const std::string &note) = 0;
};

// The page both processes see. The worker writes it; the supervisor reads.
struct alignas(4096) Note {
  Phase phase;
  int8_t side;  // the side in a plug-in's call, or noSide
  bool summaryPrinted;
  // The record at hand where the engine names it itself (compare's side B
  // screens copies kept in a batch): its message, size, prefix (or null) and
  // where it begins in the capture.
  const unsigned char *message;
  size_t size;
  const unsigned char *prefix;
  uint64_t offset;
  Account *account;  // on the shared heap, or null
  int stopSignal;    // when the worker is done: the signal that stopped its command, or 0
};
static_assert(sizeof(Note) == 4096, "the note is one page");

// Mapped shared over its own page by supervise; an ordinary variable before.
inline Note note;

// For its life, account is the one the supervisor asks.
class NotedAccount {
 public:
  explicit NotedAccount(Account *account) { note.account = account; }
  ~NotedAccount() { note.account = nullptr; }
  NotedAccount(const NotedAccount &) = delete;
  NotedAccount &operator=(const NotedAccount &) = delete;
};

inline void noteRecord(int8_t side, const unsigned char *message, size_t size, const unsigned char *prefix,
                       uint64_t offset) {
  note.message = message;
  note.size = size;
  note.prefix = prefix;
  note.offset = offset;
  note.side = side;
}
inline void noteSide(int8_t side) { note.side = side; }
inline void noteScreened() { note.side = noSide; }

struct Settings {
  // A call into a plug-in that takes longer is taken for a hang: the worker
  // is ended and the call named. 0: no limit.
  double messageTimeout = 10;
};

// Runs work in a worker and gives its exit status; the status of a worker
// ended by a signal after it finished is that signal's end (the stop flag
// is set, so that the command line ends as it would have). sides are the
// sides' names as reports say them ("the plug-in", "side B's plug-in").
// When the worker cannot be made, work runs here.
int supervise(const Settings &settings, const std::vector<std::string> &sides, const std::function<int()> &work);

// Reads length bytes of a record at offset (from where reading began) of
// the capture path ("-": standard input), or copies them from where the
// worker held them when that is on the shared heap. False when neither can.
bool recordBytes(const std::string &path, uint64_t offset, size_t length, const unsigned char *held,
                 std::string &bytes);

// The record at hand of a capture as a report names it: " the message at
// byte offset N (of FILE):" and its reproducer lines under the scene, or a
// note that its bytes came from a pipe and are gone. order is the captures
// as read, input the one at hand; prefix is null for a version 1 record.
std::string capturedRecordText(const std::vector<std::string> &order, size_t input, uint64_t offset,
                               const unsigned char *prefix, const unsigned char *message, size_t size,
                               const Scene &scene);

// The text of a supervisor's report: "SIDE ended the process with HOW while
// screening the message at byte offset N:" and the lines under it.
std::string deathReport(const std::string &side, Phase phase, const std::string &how, const std::string &record);

}  // namespace hosttool::supervision

#endif  // MSGSIEVE_TOOLS_SUPERVISOR_H
