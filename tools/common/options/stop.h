// Stopping a command before the end of its input without losing what it has
// done: SIGINT or SIGTERM, or a failed write, sets one flag; the command's
// loop checks it between messages, stops, and prints its summary marked as
// cut short; then the tool ends as the signal would have ended it (exit
// status 130 for SIGINT, 143 for SIGTERM), as dd does.
//
// A command that says it reports interruption (its Command, options.h) gets
// the handlers for its whole run, and the frame does the rest of stopping:
//   - the outputs (outputs.h) ask for the stop when a write fails;
//   - the capture sequence (capture_sequence.h) begins no capture, and so
//     waits on no pipe, once a stop was asked for, and marks the reading as
//     not read to its end;
//   - the document's printer (document.h) knows where the note of a stop
//     goes, and main turns a signal's stop into the signal's own end.
// What is left to the command is its own loop: it leaves it when
// stopRequested() between two pieces of work (a message, a line), prints
// its document as always and then, to printer.noteStream(), stopNote() and
// how far it came ("interrupted by SIGINT after 1234 messages"), and returns
// its failure (ExitStatus::failure; compare: CompareStatus::trouble).
#ifndef MSGSIEVE_TOOLS_STOP_H
#define MSGSIEVE_TOOLS_STOP_H

#include <csignal>
#include <string>

namespace hosttool {

namespace stopflag {
// 0 while the command may go on, the signal's number once one came, or
// writeFailed. Set by a signal handler, so it is a volatile sig_atomic_t;
// the tool's own state, not the plug-in's.
inline volatile std::sig_atomic_t state = 0;
inline constexpr std::sig_atomic_t writeFailed = -1;
}  // namespace stopflag

// Whether the command is to stop now: cheap enough for every message.
inline bool stopRequested() { return stopflag::state != 0; }
// The signal that stopped the command, or 0.
inline int stopSignal() { return stopflag::state > 0 ? static_cast<int>(stopflag::state) : 0; }
// A write to an output failed (and was reported): the command stops.
void requestStopAfterWriteFailure();

// "interrupted by SIGINT", "stopped by a failed write", or empty: what a
// command's summary says of itself when it was cut short.
std::string stopNote();

// For the life of the object, when enabled, SIGINT and SIGTERM set the stop
// flag instead of ending the tool; a second one ends it at once.
class StopOnSignals {
 public:
  explicit StopOnSignals(bool enabled);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals &) = delete;
  StopOnSignals &operator=(const StopOnSignals &) = delete;

  // The command's status, or, when a signal stopped it, the end that signal
  // gives: the output is flushed and the signal raised again with its default
  // action, so that the shell sees an interrupted command.
  int finish(int status);

 private:
  bool enabled_;
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_STOP_H
