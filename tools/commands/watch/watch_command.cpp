// msgsieve-host watch: the logs followed, each through its own reader, in one
// loop that waits on inotify, the signals, standard input and the terminal's
// keys, and wakes by the clock only for what must happen at a time (the live
// view's redraw, the textfile, a report held at the end of a quiet log), so
// that a quiet watch costs nothing. The metrics are served from a thread of
// their own.
#include "watch_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "complain.h"
#include "exposition.h"
#include "followed_log.h"
#include "live_view.h"
#include "log_senders.h"
#include "metrics_server.h"
#include "outputs.h"
#include "textfile.h"
#include "watch_counters.h"
#include "watch_tally.h"

namespace hosttool {
namespace {

constexpr unsigned defaultIntervalSeconds = 15;
constexpr unsigned longestIntervalSeconds = 86400;
// A whole report at the end of a log is held for the lines after it (a dump
// that goes on past its header's length is damaged); once the log has been
// quiet this long, it is counted.
constexpr int64_t settleMicros = 200000;
constexpr int64_t redrawMicros = 1000000;
// A log whose folder does not exist yet is asked after this often.
constexpr int64_t folderRetryMicros = 5000000;

// userPattern is optional so that an empty pattern given by the user differs from none given.
struct WatchOptions {
  OutputFormat format = OutputFormat::text;
  bool fromStart = false;
  std::string metrics;  // ADDRESS:PORT, empty: none
  std::string textfile;
  unsigned interval = defaultIntervalSeconds;
  std::string timeFormat;
  std::optional<std::string> userPattern;
};

const OptionSpec fromStartOption{"from-start", '\0',           Argument::none,
                                 "",           PathRole::none, "count what the logs hold first, then follow them"};
const OptionSpec metricsOption{
    "metrics",
    '\0',
    Argument::value,
    "ADDRESS:PORT",
    PathRole::none,
    "serve the counters for Prometheus on\nhttp://ADDRESS:PORT/metrics (ADDRESS 127.0.0.1 when\nleft out)",
    ValueRule::lastNamingSomething};
const OptionSpec textfileOption{
    "textfile",
    '\0',
    Argument::value,
    "FILE",
    PathRole::none,
    "write the counters to FILE every --interval\nseconds, for node_exporter's textfile collector",
    ValueRule::lastNamingSomething};
const OptionSpec intervalOption{"interval", '\0',           Argument::value,
                                "SECONDS",  PathRole::none, "how often --textfile is written (default 15)"};

// The rows hold references into options and fill it as the command line is read, so they must not
// outlive it.
std::vector<OptionRow> watchRows(WatchOptions &options) {
  return {
      {&formatOption,
       [&options](const GivenOption &given) {
         if (given.value == "text" || given.value == "json") {
           options.format = given.value == "json" ? OutputFormat::json : OutputFormat::text;
           return true;
         }
         complainOfValue(formatOption, given, "write text or json");
         return false;
       },
       "the live view on a terminal (text, the default), or\na JSON object per refusal as it is read (json)"},
      flagRow(fromStartOption, options.fromStart),
      textRow(metricsOption, options.metrics),
      textRow(textfileOption, options.textfile),
      {&intervalOption,
       [&options](const GivenOption &given) {
         // errno is cleared because strtoul sets it on overflow but does not reset it, and the
         // test of end refuses "15s". The sign is refused apart, since strtoul negates within
         // unsigned long: with 64 bits, -18446744073709551615 would come out as 1.
         char *end = nullptr;
         errno = 0;
         const unsigned long value = std::strtoul(given.value.c_str(), &end, 10);
         if (given.value.empty() || *end != '\0' || errno != 0 || value == 0 || value > longestIntervalSeconds ||
             given.value[0] == '-' || given.value[0] == '+') {
           complainOfValue(intervalOption, given, "write a whole number of seconds from 1 to 86400");
           return false;
         }
         options.interval = static_cast<unsigned>(value);
         return true;
       }},
      timeFormatRow(options.timeFormat),
      {&userPatternOption,
       [&options](const GivenOption &given) {
         options.userPattern = given.value;
         return true;
       },
       "the sender in the text before each report, a PCRE2\npattern's group (?<user>...) (default: "
       "msgsieve-host's\nown --log)"},
  };
}

// Signals come through a descriptor, so that the loop sees them between two
// reads; blocked before the metrics thread starts, so that it never takes one.
int signalDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Nonblocking, because handleSignal reads until nothing is left; otherwise its last read would
  // stop the whole loop.
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Two names of one file would count each report twice, and a textfile over
// a log would destroy it.
bool logsApart(const Operands &paths, const std::string &textfile) {
  // Device and inode identify a file whatever its name, so symbolic and hard links to one log are
  // recognised as well.
  std::vector<std::pair<dev_t, ino_t>> seen;
  size_t fromStdin = 0;
  for (const std::string &path : paths) {
    if (path == "-") {
      if (++fromStdin > 1) {
        complain("watch: standard input (-) is given more than once");
        return false;
      }
      continue;
    }
    struct stat status {};
    // A log that is missing now may still appear and be followed, so it is passed over and not
    // refused.
    if (::stat(path.c_str(), &status) != 0) continue;
    const auto identity = std::make_pair(status.st_dev, status.st_ino);
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) {
      complain("watch: " + path + " is given twice (under two names); give each log once");
      return false;
    }
    seen.push_back(identity);
    if (path == textfile) {
      complain("watch: --textfile " + textfile + " is one of the logs");
      return false;
    }
  }
  struct stat status {};
  // Compares the file itself and not its name, so a textfile that is a link to one of the logs is
  // refused too.
  if (!textfile.empty() && ::stat(textfile.c_str(), &status) == 0 &&
      std::find(seen.begin(), seen.end(), std::make_pair(status.st_dev, status.st_ino)) != seen.end()) {
    complain("watch: --textfile " + textfile + " is one of the logs");
    return false;
  }
  return true;
}

// Gathers the earliest of the times the loop has to wake at. With none given, timeout returns -1
// and poll waits without limit.
struct Deadline {
  std::optional<int64_t> at;
  void earliest(int64_t when) {
    if (!at || when < *at) at = when;
  }
  int timeout(int64_t now) const {
    if (!at) return -1;
    if (*at <= now) return 0;
    // Rounded up to whole milliseconds: 1500 microseconds left give 2. Rounded down, poll would
    // return early and the loop would spin through the last fraction.
    return static_cast<int>(std::min<int64_t>((*at - now + 999) / 1000, INT_MAX));
  }
};

// Everything here runs on the one thread that calls run, but the metrics thread reads counters_
// too, under its mutex. The order of the members matters: logs_ is destroyed before tally_, and
// tally_ before the counters and senders it was given. options_ and paths_ are references, so the
// caller's objects must outlive the watch.
class Watch {
 public:
  Watch(const WatchOptions &options, const Operands &paths) : options_(options), paths_(paths) {}

  ExitStatus run();

 private:
  bool writeTextfileNow();
  void handleInotify();
  bool handleSignal();  // true: the watch is to end
  bool handleKeys();    // true: the watch is to end
  void checkAll();
  void afterRead(size_t index, int64_t now);

  const WatchOptions &options_;
  const Operands &paths_;
  watch::Counters counters_;
  LogSenders senders_;
  std::unique_ptr<watch::WatchTally> tally_;
  std::vector<std::unique_ptr<watch::FollowedLog>> logs_;
  // One entry per log, at the same index as in logs_; empty when no report is waiting to be
  // counted.
  std::vector<std::optional<int64_t>> settleAt_;
  std::vector<size_t> pending_;  // logs with a read left unfinished
  watch::LiveView view_;
  bool viewing_ = false;
  int inotify_ = -1;
  int signals_ = -1;
  // The last error reported, so that a lasting one is said once and not at each interval.
  std::string textfileFault_;
};

// The mutex is held while the text is built and not while it is written, so a slow disk does not
// hold up the metrics thread.
bool Watch::writeTextfileNow() {
  std::string contents;
  {
    const std::lock_guard<std::mutex> lock(counters_.mutex);
    contents = watch::exposition(counters_, MSGSIEVE_VERSION);
  }
  std::string error;
  if (watch::writeTextfile(options_.textfile, contents, error)) {
    textfileFault_.clear();
    return true;
  }
  // A different error is reported at once, and a success clears the memory, so the same error
  // coming back later is said again.
  if (error != textfileFault_) complain("watch: " + error);
  textfileFault_ = error;
  return false;
}

// Each read that leaves a report held moves its time on: a read at 5.00 s sets 5.20 s, and another
// at 5.15 s with a report still held sets 5.35 s. The report is thus given out only after the log
// has been quiet for the full time.
void Watch::afterRead(size_t index, int64_t now) {
  if (logs_[index]->holdsReport()) settleAt_[index] = now + settleMicros;
}

// Looks at each log once without waiting for an event, and notes in pending_ those that have more
// to read.
void Watch::checkAll() {
  const int64_t now = nowMicroseconds();
  for (size_t index = 0; index < logs_.size(); ++index) {
    if (logs_[index]->check()) pending_.push_back(index);
    afterRead(index, now);
  }
}

// Reads all waiting events before looking at a log, so that a burst of writes to one log costs a
// single check. The descriptor is nonblocking, and the failed read on an empty queue ends the
// loop.
void Watch::handleInotify() {
  // The events are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[16384];
  std::vector<bool> touched(logs_.size(), false);
  bool overflow = false;
  for (;;) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
      // The kernel has dropped events, and nobody can tell whose, so all logs are checked below.
      if ((event->mask & IN_Q_OVERFLOW) != 0) overflow = true;
      // An event on a watched file itself carries no name; one about an entry of a watched folder
      // does.
      const char *name = event->len > 0 ? event->name : nullptr;
      for (size_t index = 0; index < logs_.size(); ++index) {
        if (logs_[index]->concerns(event->wd, name)) touched[index] = true;
      }
      // Events differ in length: len counts the name with its padding, and is 0 without a name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  const int64_t now = nowMicroseconds();
  for (size_t index = 0; index < logs_.size(); ++index) {
    if (!touched[index] && !overflow) continue;
    if (logs_[index]->check()) pending_.push_back(index);
    afterRead(index, now);
  }
}

// Reads all signals that are waiting, so a SIGHUP queued along with a SIGTERM is still acted on
// before the watch ends. SIGINT and SIGTERM are treated alike.
bool Watch::handleSignal() {
  signalfd_siginfo info{};
  bool end = false;
  while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      complain("watch: SIGHUP: reopening the logs");
      const int64_t now = nowMicroseconds();
      for (size_t index = 0; index < logs_.size(); ++index) {
        logs_[index]->reopen();
        afterRead(index, now);
      }
    } else {
      end = true;
    }
  }
  return end;
}

// A failed read or an end of input does not end the watch. Ctrl-C is not looked for here, since
// the terminal turns it into SIGINT, which handleSignal sees.
bool Watch::handleKeys() {
  char keys[64];
  const ssize_t got = ::read(view_.keys(), keys, sizeof keys);
  if (got <= 0) return false;
  for (ssize_t at = 0; at < got; ++at) {
    if (keys[at] == 'q' || keys[at] == 'Q') return true;
  }
  return false;
}

// The order of the steps matters. The options are checked before anything is opened. The signals
// are blocked before the metrics server starts its thread, which inherits the mask. The logs'
// figures are in place before the server can read them and before a FollowedLog is given its
// index. Then the loop does what is due by the clock, waits in poll, and serves what poll
// reported, until a signal, a key or a failure ends it.
ExitStatus Watch::run() {
  const bool json = options_.format == OutputFormat::json;
  const bool terminal = !json && isatty(STDOUT_FILENO) != 0;
  // Without JSON, a terminal, metrics or a textfile the counts would go nowhere.
  if (!json && !terminal && options_.metrics.empty() && options_.textfile.empty()) {
    complain(
        "watch: nothing to show: standard output is no terminal; give --format=json, --metrics ADDRESS:PORT or "
        "--textfile PATH");
    return ExitStatus::badInput;
  }
  if (!logsApart(paths_, options_.textfile)) return ExitStatus::badInput;
  watch::ListenAddress address;
  if (!options_.metrics.empty()) {
    std::string error;
    if (!watch::parseListenAddress(options_.metrics, address, error)) {
      complain("--metrics '" + options_.metrics + "': " + error);
      return ExitStatus::badInput;
    }
  }
  if (options_.userPattern && !senders_.usePattern(*options_.userPattern)) return ExitStatus::badInput;
  signals_ = signalDescriptor();
  // A reader gone from a pipe is a failed write, said as such.
  std::signal(SIGPIPE, SIG_IGN);
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (signals_ < 0 || inotify_ < 0) {
    complain(std::string("watch: cannot wait for the logs: ") + std::strerror(errno));
    return ExitStatus::failure;
  }
  const int64_t started = nowMicroseconds();
  counters_.startMicros = started;
  // Filled before the metrics thread exists, so no lock is taken.
  for (const std::string &path : paths_) {
    watch::LogFigures figures;
    figures.name = path == "-" ? "<stdin>" : path;
    counters_.logs.push_back(figures);
  }
  tally_ = std::make_unique<watch::WatchTally>(counters_, senders_, json ? stdout : nullptr);
  // A local of run, so its thread is stopped on return, while counters_ still exists.
  watch::MetricsServer server(counters_, MSGSIEVE_VERSION);
  if (!options_.metrics.empty()) {
    std::string error;
    if (!server.start(address, error)) {
      complain("watch: --metrics: " + error);
      return ExitStatus::failure;
    }
  }
  bool stdinLog = false;
  for (size_t index = 0; index < paths_.size(); ++index) {
    logs_.push_back(
        std::make_unique<watch::FollowedLog>(paths_[index], index, counters_, *tally_, started, options_.timeFormat));
    logs_.back()->start(inotify_, options_.fromStart);
    stdinLog = stdinLog || paths_[index] == "-";
  }
  settleAt_.assign(logs_.size(), std::nullopt);
  // Standard input gives the keys only when it is a terminal and not itself a log, as the two
  // would take each other's bytes. With -1 the view opens /dev/tty instead.
  if (terminal) viewing_ = view_.open(stdinLog || isatty(STDIN_FILENO) == 0 ? -1 : STDIN_FILENO);
  checkAll();
  // Due at once, so the first pass already draws the view and writes the textfile.
  int64_t nextDraw = started;
  int64_t nextTextfile = started;
  int64_t nextFolderRetry = started + folderRetryMicros;
  ExitStatus status = ExitStatus::ok;
  for (;;) {
    int64_t now = nowMicroseconds();
    if (viewing_ && now >= nextDraw) {
      {
        const std::lock_guard<std::mutex> lock(counters_.mutex);
        view_.draw(counters_, now);
      }
      // Counted from now and not from the time missed, so a late pass is not followed by a burst
      // of redraws.
      nextDraw = now + redrawMicros;
    }
    if (!options_.textfile.empty() && now >= nextTextfile) {
      writeTextfileNow();
      nextTextfile = now + static_cast<int64_t>(options_.interval) * 1000000;
    }
    for (size_t index = 0; index < logs_.size(); ++index) {
      if (settleAt_[index] && *settleAt_[index] <= now) {
        // Cleared before the report is given out; a time left in the past would make poll return
        // at once on each pass.
        settleAt_[index].reset();
        logs_[index]->settle();
      }
    }
    bool folderMissing = false;
    for (const auto &log : logs_) folderMissing = folderMissing || !log->watchesFolder();
    if (folderMissing && now >= nextFolderRetry) {
      for (size_t index = 0; index < logs_.size(); ++index) {
        if (logs_[index]->watchesFolder()) continue;
        logs_[index]->watchFolder();
        if (logs_[index]->check()) pending_.push_back(index);
        afterRead(index, now);
      }
      nextFolderRetry = now + folderRetryMicros;
    }
    // Flushed on each pass before the wait, so that a program reading the pipe gets a refusal as
    // soon as it is counted, and a closed pipe is noticed here.
    if (json && (std::fflush(stdout) != 0 || tally_->writeFailed())) {
      complain(std::string("cannot write the results to standard output: ") + std::strerror(errno));
      status = ExitStatus::failure;
      break;
    }
    Deadline deadline;
    if (viewing_) deadline.earliest(nextDraw);
    if (!options_.textfile.empty()) deadline.earliest(nextTextfile);
    if (folderMissing) deadline.earliest(nextFolderRetry);
    for (const auto &at : settleAt_) {
      if (at) deadline.earliest(*at);
    }
    // With reads unfinished, poll does not wait but still collects what is ready, so signals and
    // keys are served between the parts of a long read.
    if (!pending_.empty()) deadline.earliest(now);
    // The first two places are fixed and used by number below. Standard input and the keys may be
    // absent, so their places are remembered, with -1 for none.
    std::vector<pollfd> waits = {{inotify_, POLLIN, 0}, {signals_, POLLIN, 0}};
    int stdinSlot = -1;
    int keysSlot = -1;
    for (const auto &log : logs_) {
      // Standard input that has ended is left out: poll would report it ready each time and the
      // loop would never rest.
      if (log->isStdin() && !log->ended()) {
        stdinSlot = static_cast<int>(waits.size());
        waits.push_back({log->descriptor(), POLLIN, 0});
      }
    }
    if (viewing_ && view_.keys() >= 0) {
      keysSlot = static_cast<int>(waits.size());
      waits.push_back({view_.keys(), POLLIN, 0});
    }
    const int ready = ::poll(waits.data(), waits.size(), deadline.timeout(now));
    // After EINTR the revents are still the zeros set above, so nothing is served and the loop
    // goes round again.
    if (ready < 0 && errno != EINTR) {
      complain(std::string("watch: cannot wait for the logs: ") + std::strerror(errno));
      status = ExitStatus::failure;
      break;
    }
    now = nowMicroseconds();
    // Signals come first: when one ends the watch, the other descriptors are left, and finish
    // reads what remains of the logs.
    if ((waits[1].revents & POLLIN) != 0 && handleSignal()) break;
    if ((waits[0].revents & POLLIN) != 0) handleInotify();
    // Any event counts, not just POLLIN, because a pipe whose writer has gone may report only a
    // hang-up, and the end is found by reading. The result of check is not kept: input still
    // waiting makes poll report it again.
    if (stdinSlot >= 0 && waits[static_cast<size_t>(stdinSlot)].revents != 0) {
      for (size_t index = 0; index < logs_.size(); ++index) {
        if (logs_[index]->isStdin()) {
          logs_[index]->check();
          afterRead(index, now);
        }
      }
    }
    if (keysSlot >= 0 && (waits[static_cast<size_t>(keysSlot)].revents & (POLLIN | POLLHUP)) != 0 && handleKeys()) {
      break;
    }
    std::vector<size_t> again;
    // The list is taken over before it is walked, so logs that are still unfinished go on a new
    // one for the next pass. Each entry gets one turn, and a log with much waiting cannot keep the
    // others or the keys from being served.
    again.swap(pending_);
    for (const size_t index : again) {
      if (logs_[index]->check()) pending_.push_back(index);
      afterRead(index, now);
    }
  }
  // The last lines counted before the end.
  for (const auto &log : logs_) log->finish();
  // Closed before the summary is printed, since text written to the other screen would vanish with
  // it.
  view_.close();
  // Written once more after finish, so the file holds the final counts whatever the interval.
  if (!options_.textfile.empty()) writeTextfileNow();
  if (json) std::fflush(stdout);
  if (!json) {
    const std::lock_guard<std::mutex> lock(counters_.mutex);
    uint64_t lines = 0;
    for (const watch::LogFigures &log : counters_.logs) lines += log.lines;
    if (terminal) {
      std::printf("watch: %llu refusals, %llu traces, %llu incomplete in %llu lines\n",
                  static_cast<unsigned long long>(counters_.refusalTotal),
                  static_cast<unsigned long long>(counters_.traces),
                  static_cast<unsigned long long>(counters_.incomplete), static_cast<unsigned long long>(lines));
    }
  }
  return status;
}

ExitStatus watchLogs(const CommonOptions & /*common*/, const WatchOptions &options, const Operands &paths) {
  Watch watch(options, paths);
  return watch.run();
}

constexpr char watchHelp[] =
    "follow host logs as they grow (as tail -F does, across\n"
    "rotation; - for standard input) and count the plug-in's\n"
    "refusals live: a view on a terminal, JSON lines,\n"
    "Prometheus metrics; SIGHUP reopens, SIGTERM ends (0)";

}  // namespace

const Command &watchCommand() {
  static const Command command = [] {
    Command made = makeCommand<WatchOptions>("watch", "LOG...", watchHelp, false, watchRows, watchLogs);
    made.loadsNoPlugin = "follows what a plug-in logged";
    return made;
  }();
  return command;
}

}  // namespace hosttool
