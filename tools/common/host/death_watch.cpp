#include "death_watch.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hosttool::deathwatch {
namespace {

constexpr int watchedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t signalCount = sizeof watchedSignals / sizeof watchedSignals[0];

struct WatchState {
  bool armed = false;
  bool exitHandlerAdded = false;
  Reproducer reproducer = nullptr;
  const void *context = nullptr;
  struct sigaction previous[signalCount] = {};
  std::vector<char> alternateStack;  // a stack overflow in the plug-in still gets its report
};

WatchState &state() {
  static WatchState watch;
  return watch;
}

// Says it all and ends the tool: the outputs hold what was written before.
[[noreturn]] void die(const std::string &how) {
  const std::string text = report(how);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  std::fflush(nullptr);
  _exit(2);
}

void onExit(int status, void * /*argument*/) {
  if (!state().armed || current.side == nullptr) return;
  die("exit(" + std::to_string(status) + ")");
}

void onSignal(int signal, siginfo_t * /*info*/, void * /*context*/) {
  WatchState &watch = state();
  if (watch.armed && current.side != nullptr) {
    const char *name = sigabbrev_np(signal);
    const char *description = strsignal(signal);
    die(std::string("SIG") + (name != nullptr ? name : std::to_string(signal).c_str()) + " (" +
        (description != nullptr ? description : "a signal") + ")");
  }
  // Not while screening: as it would have been without the watch. A fault
  // happens again on return, abort raises its signal again.
  for (size_t index = 0; index < signalCount; ++index) {
    if (watchedSignals[index] == signal) (void)sigaction(signal, &watch.previous[index], nullptr);
  }
}

}  // namespace

Watch::Watch(Reproducer reproducer, const void *context) {
  WatchState &watch = state();
  watch.reproducer = reproducer;
  watch.context = context;
  if (!watch.exitHandlerAdded) watch.exitHandlerAdded = on_exit(onExit, nullptr) == 0;
  if (watch.alternateStack.empty()) {
    watch.alternateStack.resize(size_t{1} << 16U);
    stack_t stack{};
    stack.ss_sp = watch.alternateStack.data();
    stack.ss_size = watch.alternateStack.size();
    (void)sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t index = 0; index < signalCount; ++index) {
    (void)sigaction(watchedSignals[index], &action, &watch.previous[index]);
  }
  current = Screening{};
  watch.armed = true;
}

Watch::~Watch() {
  WatchState &watch = state();
  watch.armed = false;
  current = Screening{};
  for (size_t index = 0; index < signalCount; ++index) {
    (void)sigaction(watchedSignals[index], &watch.previous[index], nullptr);
  }
}

std::string report(const std::string &how) {
  const WatchState &watch = state();
  if (const capture::Reader *reader = current.reader) {
    current.message = reader->bytes();
    current.size = reader->size();
    current.prefix = reader->prefix();
    current.offset = reader->recordOffset();
  }
  std::string text = std::string("msgsieve-host: ") + (current.side != nullptr ? current.side : "the plug-in") +
                     " ended the process with " + how + " while screening the message at byte offset " +
                     std::to_string(current.offset) + ":\n";
  if (watch.reproducer != nullptr) text += watch.reproducer(current, watch.context);
  return text;
}

}  // namespace hosttool::deathwatch
