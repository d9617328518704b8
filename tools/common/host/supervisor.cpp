#include "supervisor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "capture_format.h"
#include "complain.h"
#include "outputs.h"
#include "shared_heap.h"
#include "stop.h"

namespace hosttool::supervision {
namespace {

// How long after SIGINT or SIGTERM a worker may still be in the same call
// before it is taken for stuck there: long enough for any message a plug-in
// screens in earnest, short enough to feel like the first press.
constexpr double stuckAfterStop = 0.3;
// How often the supervisor looks at the note while a timeout or a stop is
// pending.
constexpr double longestTick = 0.1;

// In the worker's own memory: who the worker is, so that a process a
// plug-in forks knows it is not.
pid_t workerProcess = 0;
// Where standard input stood when the worker began: a capture read from it
// is read again from there.
off_t inputStart = 0;

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

timespec asTimespec(double seconds) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>((seconds - static_cast<double>(time.tv_sec)) * 1e9);
  return time;
}

// An exit called in the worker (by a plug-in) or in a process a plug-in
// forked ends that process at once: no at-exit work of the tool's, no
// buffered output of the tool's written twice. Registered in the worker after
// everything the tool registered before, so it runs first.
void atWorkerExit(int status, void * /*argument*/) {
  if (getpid() != workerProcess || note.phase != Phase::done) _exit(status);
}

// In a process a plug-in forked: the note and the shared heap are the
// worker's, not its own. The note becomes a page of its own; the heap is
// left alone (see sharedheap: a child allocates in libc's heap).
void inForkedChild() {
  Note copy = note;
  if (mmap(&note, sizeof note, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
    note = copy;
  }
  sharedheap::leaveToWorker();
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit(" + std::to_string(WEXITSTATUS(status)) + ")";
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const char *name = sigabbrev_np(signal);
  const char *description = strsignal(signal);
  return std::string("SIG") + (name != nullptr ? name : std::to_string(signal).c_str()) + " (" +
         (description != nullptr ? description : "a signal") + ")";
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// What the supervisor saw of the worker's end.
struct Watched {
  int status = 0;
  bool hung = false;     // the call took longer than the timeout
  int stoppedStuck = 0;  // the stop signal that found the worker stuck in a call, or 0
  int stopSignal = 0;    // SIGINT or SIGTERM that came, or 0
  int8_t side = noSide;  // the side of the call, as the note said when the worker ended
  Phase phase = Phase::idle;
};

struct Position {
  Phase phase;
  int8_t side;
  uint64_t at;
  bool operator==(const Position &other) const { return phase == other.phase && side == other.side && at == other.at; }
};

// Whether the worker's heap is the shared one: only then are its accounts
// there for the supervisor to read.
bool heapShared = false;

Position positionNow() {
  const Account *account = heapShared && !sharedheap::overflowed() ? note.account : nullptr;
  return Position{note.phase, note.side, account != nullptr ? account->position() : 0};
}

Watched watch(pid_t worker, bool ownGroup, const Settings &settings, const sigset_t &signals) {
  Watched watched;
  const pid_t group = ownGroup ? -worker : worker;
  Position last = positionNow();
  double lastChanged = now();
  int stopSignal = 0;
  double stopAt = 0;
  for (;;) {
    const bool timing = settings.messageTimeout > 0 || stopSignal != 0;
    double tick = longestTick;
    if (settings.messageTimeout > 0 && settings.messageTimeout / 4 < tick) tick = settings.messageTimeout / 4;
    const timespec wait = asTimespec(tick);
    siginfo_t info{};
    const int got = timing ? sigtimedwait(&signals, &info, &wait) : sigwaitinfo(&signals, &info);
    if (got == SIGINT || got == SIGTERM) {
      // The worker and what its plug-ins forked stop as the tool would.
      if (ownGroup) (void)kill(group, got);
      if (stopSignal == 0) {
        // Where the worker stood when the signal came: unmoved a little
        // later, it is stuck there.
        stopSignal = got;
        stopAt = now();
        last = positionNow();
        lastChanged = stopAt;
      }
    }
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(worker), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == worker) {
      break;
    }
    const Position position = positionNow();
    const double time = now();
    if (!(position == last)) {
      last = position;
      lastChanged = time;
      continue;
    }
    if (position.side == noSide) continue;
    const bool overTime = settings.messageTimeout > 0 && time - lastChanged >= settings.messageTimeout;
    const bool stuck = stopSignal != 0 && time - stopAt >= stuckAfterStop && lastChanged <= stopAt;
    if (overTime || stuck) {
      watched.hung = overTime;
      watched.stoppedStuck = overTime ? 0 : stopSignal;
      (void)kill(group, SIGKILL);
      (void)kill(worker, SIGKILL);
    }
  }
  watched.side = note.side;
  watched.phase = note.phase;
  // What a plug-in forked goes with the worker; the group lives on while any
  // of it does, so it is ended before the worker is reaped.
  if (ownGroup) (void)kill(group, SIGKILL);
  while (waitpid(worker, &watched.status, 0) < 0 && errno == EINTR) {
  }
  if (stopSignal != 0 && !watched.hung) stopflag::state = stopSignal;
  watched.stopSignal = stopSignal;
  return watched;
}

// What a plug-in forked and left behind when the worker ended: the
// supervisor is the subreaper of all the worker leaves, so each such process,
// even one that left the worker's process group, is its child by now. Ended
// and reaped, round after round, until none is left (a bounded number).
void endWhatIsLeft() {
  const std::string list = "/proc/self/task/" + std::to_string(gettid()) + "/children";
  for (int round = 0; round < 100; ++round) {
    const int file = open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[4096];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0) return;
    text[length] = '\0';
    for (char *at = text; *at != '\0';) {
      char *end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      if (child > 0) (void)kill(static_cast<pid_t>(child), SIGKILL);
      at = end;
    }
    // Reaped as they go, for at most a second a round.
    for (int waited = 0; waited < 1000; ++waited) {
      const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0 && errno == ECHILD) break;
      if (reaped <= 0) usleep(1000);
    }
  }
}

std::string sideName(const std::vector<std::string> &sides, int8_t side) {
  if (side >= 0 && static_cast<size_t>(side) < sides.size()) return sides[static_cast<size_t>(side)];
  return sides.size() == 1 ? sides[0] : "a plug-in";
}

void say(const std::string &text) {
  std::fflush(stdout);
  std::fputs(("msgsieve-host: " + text).c_str(), stderr);
  std::fflush(stderr);
}

// What a plug-in was doing in phase, after "while".
const char *doing(Phase phase) {
  switch (phase) {
    case Phase::startingUp:
      return "starting up (initializeServerPlugin)";
    case Phase::shuttingDown:
      return "shutting down (shutdownServerPlugin), after the summary";
    default:
      return "screening";
  }
}

// The record at hand, or the end of the line when the phase has none.
std::string recordOrEnd(Phase phase, const std::string &record) {
  return phase == Phase::screening && !record.empty() ? record : "\n";
}

}  // namespace

std::string deathReport(const std::string &side, Phase phase, const std::string &how, const std::string &record) {
  return side + " ended the process with " + how + " while " + doing(phase) + recordOrEnd(phase, record);
}

bool recordBytes(const std::string &path, uint64_t offset, size_t length, const unsigned char *held,
                 std::string &bytes) {
  bytes.assign(length, '\0');
  const int file = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool read = false;
  if (file >= 0) {
    const off_t start = (path == "-" ? inputStart : 0) + static_cast<off_t>(offset);
    read = pread(file, bytes.data(), length, start) == static_cast<ssize_t>(length);
    close(file);
  }
  if (!read && held != nullptr && sharedheap::holds(held) && sharedheap::holds(held + length - 1)) {
    std::memcpy(bytes.data(), held, length);
    read = true;
  }
  return read;
}

std::string capturedRecordText(const std::vector<std::string> &order, size_t input, uint64_t offset,
                               const unsigned char *prefix, const unsigned char *message, size_t size,
                               const Scene &scene) {
  const size_t prefixSize = prefix != nullptr ? size_t{capture_format::recordPrefixSize} : 0;
  std::string text = " the message at byte offset " + std::to_string(offset) +
                     (order.size() > 1 ? " of " + order[input] : std::string()) + ":\n";
  std::string whole;
  if (!recordBytes(order[input], offset, prefixSize + size, prefixSize != 0 ? prefix : message, whole)) {
    return text + "    # its bytes came from a pipe and are not kept\n";
  }
  const auto *record = reinterpret_cast<const unsigned char *>(whole.data());
  return text + reproducerLines(scene, prefixSize != 0 ? record : nullptr, record + prefixSize, size, offset);
}

int supervise(const Settings &settings, const std::vector<std::string> &sides, const std::function<int()> &work) {
  if (mmap(&note, sizeof note, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    return work();
  }
  note = Note{};
  note.side = noSide;
  heapShared = sharedheap::share();
  inputStart = lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (inputStart < 0) inputStart = 0;

  // The signals that stop the tool, unless ignored when it started (a
  // background job of a shell ignores SIGINT): those stay ignored.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) sigaddset(&signals, signal);
  }
  sigset_t before;
  sigprocmask(SIG_BLOCK, &signals, &before);
  // At a terminal's prompt (run -) the worker reads the terminal, so it
  // stays in the tool's own process group, as the terminal's foreground.
  const bool ownGroup = isatty(STDIN_FILENO) == 0;
  std::fflush(nullptr);
  const pid_t supervisor = getpid();
  // What the worker leaves running becomes the supervisor's, to be ended.
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t worker = fork();
  if (worker < 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return work();
  }
  if (worker == 0) {
    if (ownGroup) (void)setpgid(0, 0);
    // A supervisor that is killed takes the worker with it.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor) _exit(2);
    workerProcess = getpid();
    (void)on_exit(atWorkerExit, nullptr);
    (void)pthread_atfork(nullptr, nullptr, inForkedChild);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = work();
    if (!flushResults() && status == 0) status = 1;
    note.stopSignal = stopSignal();
    note.phase = Phase::done;
    std::fflush(nullptr);
    _exit(status);
  }
  if (ownGroup) (void)setpgid(worker, worker);
  const Watched watched = watch(worker, ownGroup, settings, signals);
  endWhatIsLeft();
  sharedheap::releaseAfterWorker();
  sigprocmask(SIG_SETMASK, &before, nullptr);

  if (watched.phase == Phase::done && !watched.hung && watched.stoppedStuck == 0) {
    if (note.stopSignal != 0) stopflag::state = note.stopSignal;
    if (WIFEXITED(watched.status)) return WEXITSTATUS(watched.status);
    return 128 + WTERMSIG(watched.status);
  }
  // A command that keeps the signals' default (run) ends as they end it,
  // and one whose results go to a pipe that was closed ends as SIGPIPE ends
  // a program: neither is a plug-in's doing.
  const int endedBy = WIFSIGNALED(watched.status) ? WTERMSIG(watched.status) : 0;
  if (!watched.hung && watched.stoppedStuck == 0 &&
      ((watched.stopSignal != 0 && endedBy == watched.stopSignal) || endedBy == SIGPIPE)) {
    (void)signal(endedBy, SIG_DFL);
    (void)raise(endedBy);
  }
  Account *const account = heapShared && !sharedheap::overflowed() ? note.account : nullptr;
  const std::string side = sideName(sides, watched.side);
  const std::string record =
      account != nullptr && watched.phase == Phase::screening ? account->recordAtHand(watched.side) : std::string();
  const std::string what = std::string(" while ") + doing(watched.phase) + recordOrEnd(watched.phase, record);
  std::string report;
  if (watched.hung) {
    report = side + " did not return within " + seconds(settings.messageTimeout) + " s" + what;
  } else if (watched.stoppedStuck != 0) {
    const char *name = sigabbrev_np(watched.stoppedStuck);
    report = std::string("interrupted by SIG") + (name != nullptr ? name : "?") + what.substr(0, 7) + side + " was" +
             what.substr(6);
  } else if (watched.side == noSide) {
    // Between two calls (the tool's own work, a plug-in's library being
    // unloaded): no plug-in and no message to name.
    report = "the process that runs the plug-ins ended with " + describeStatus(watched.status) +
             " outside a plug-in's call" + (note.summaryPrinted ? ", after the summary\n" : "\n");
  } else {
    report = deathReport(side, watched.phase, describeStatus(watched.status), record);
  }
  if (account != nullptr && !note.summaryPrinted) {
    // Its first line, as a document's errors name what went wrong.
    std::string firstLine = report.substr(0, report.find('\n'));
    if (!firstLine.empty() && firstLine.back() == ':') firstLine.pop_back();
    account->printSoFar(firstLine);
  }
  say(report);
  // Stuck when a signal came: the tool then ends as that signal ends it.
  return 2;
}

}  // namespace hosttool::supervision
