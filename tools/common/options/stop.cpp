#include "stop.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace hosttool {
namespace {

void onStopSignal(int signal) { stopflag::state = signal; }

}  // namespace

void requestStopAfterWriteFailure() {
  if (stopflag::state == 0) stopflag::state = stopflag::writeFailed;
}

std::string stopNote() {
  if (stopflag::state == stopflag::writeFailed) return "stopped by a failed write";
  if (stopflag::state == SIGINT) return "interrupted by SIGINT";
  if (stopflag::state == SIGTERM) return "interrupted by SIGTERM";
  if (stopflag::state > 0) return "interrupted by signal " + std::to_string(stopflag::state);
  return {};
}

StopOnSignals::StopOnSignals(bool enabled) : enabled_(enabled) {
  if (!enabled_) return;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from a pipe that waits returns, so that the
  // command sees the flag. SA_RESETHAND: a second signal ends the tool.
  action.sa_flags = SA_RESETHAND;
  // A signal ignored when the tool started (a background job of a shell
  // ignores SIGINT) stays ignored.
  sigaction(SIGINT, nullptr, &previousInterrupt_);
  sigaction(SIGTERM, nullptr, &previousTerminate_);
  if (previousInterrupt_.sa_handler != SIG_IGN) sigaction(SIGINT, &action, nullptr);
  if (previousTerminate_.sa_handler != SIG_IGN) sigaction(SIGTERM, &action, nullptr);
}

StopOnSignals::~StopOnSignals() {
  if (!enabled_) return;
  sigaction(SIGINT, &previousInterrupt_, nullptr);
  sigaction(SIGTERM, &previousTerminate_, nullptr);
}

int StopOnSignals::finish(int status) {
  const int signal = stopSignal();
  if (!enabled_ || signal == 0) return status;
  std::fflush(stdout);
  std::fflush(stderr);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  std::raise(signal);
  return 128 + signal;  // only if the signal did not end the tool
}

}  // namespace hosttool
