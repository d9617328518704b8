/*
 * Plays a scenario against the plug-in and prints a transcript of what its lines did. runScenario
 * hands the work to a supervised worker; there runInWorker opens the session and the outputs, then
 * reads, parses and passes commands to a ScenarioRun, which keeps the declared users and the
 * verdict counts. The first message starts the plug-in if no start line has done so. Calls into
 * the plug-in are bracketed by updates of the shared supervision note, and RunAccount tells the
 * supervisor the line at hand. A bad line ends the run of a file, but not a session at a terminal.
 */
#include "run_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "capture_writer.h"
#include "complain.h"
#include "event_text.h"
#include "message_buffer.h"
#include "outputs.h"
#include "plugin_opening.h"
#include "records.h"
#include "scenario.h"
#include "senders.h"
#include "session.h"
#include "stop.h"
#include "supervised_start.h"
#include "supervisor.h"

namespace hosttool {
namespace {

// A user of the scenario: the record the plug-in is given, and a copy of its fields. The copy lets
// printUser show the whole user even when a set line changed one field, so changeUser must update
// both.
struct DeclaredUser {
  UserRecord *record = nullptr;
  standin::UserSpec details;
};

// A word as written in a scenario: quoted when it is empty or holds blanks or escapes.
std::string asWord(const std::string &text) {
  // Comparing with the escaped form finds text that escaping would alter; blanks and a leading
  // double quote are tested separately. So talk stays talk, while two words with a blank between
  // them get quotes.
  const std::string plain = scenario::escaped(text);
  // The test for empty text comes first because front() is undefined on an empty string.
  if (!text.empty() && plain == text && text.find(' ') == std::string::npos && text.front() != '"') return text;
  return "\"" + plain + "\"";
}

// Carries out parsed commands on one session and keeps the state that lasts between lines: users,
// counts and start-up complaints. The session must outlive it, since the destructor still calls
// into the session.
class ScenarioRun {
 public:
  // haltOnComplaints: a plug-in that complains at start-up stops the run.
  ScenarioRun(Session &session, std::FILE *captureOut, bool haltOnComplaints)
      : session_(session), captureOut_(captureOut), haltOnComplaints_(haltOnComplaints) {
    // The session holds a bare pointer to this object from here on, which is why the destructor
    // takes it back and copying is deleted.
    session_.setPrinter(&ScenarioRun::printEvent, this);
  }
  ~ScenarioRun() { session_.setPrinter(nullptr, nullptr); }
  ScenarioRun(const ScenarioRun &) = delete;
  ScenarioRun &operator=(const ScenarioRun &) = delete;

  // Returns false with error filled in when the line cannot be carried out, and true otherwise,
  // blank lines included. A start that halts the run also returns true, so the caller has to ask
  // halted() as well.
  bool execute(const scenario::Command &command, size_t lineNumber, std::string &error) {
    switch (command.kind) {
      case scenario::CommandKind::blank:
        return true;
      case scenario::CommandKind::user:
        return declareUser(command, error);
      case scenario::CommandKind::set:
        return changeUser(command, error);
      case scenario::CommandKind::room:
        standin::addRoom(command.roomId, command.props);
        std::printf("room %d: %u props\n", command.roomId, command.props);
        return true;
      case scenario::CommandKind::param:
        session_.addParameter(command.key, command.value);
        std::printf("param %s %s\n", asWord(command.key).c_str(), asWord(command.value).c_str());
        return true;
      case scenario::CommandKind::start:
        if (session_.started()) {
          error = "the plug-in has started already (restart starts it again)";
          return false;
        }
        start();
        return true;
      case scenario::CommandKind::restart:
        // stop() does nothing when the plug-in is not running, so a restart line also works as a
        // first start.
        stop();
        start();
        return true;
      case scenario::CommandKind::send:
        return send(command, lineNumber, error);
    }
    return true;
  }

  // Declares the user that runInWorker's chat shorthand sends from. It is called before any line
  // is read, so the name cannot be taken yet and the error can be ignored; the wizard gets id 1,
  // and a later user line for the same name is rejected.
  void declareWizard() {
    scenario::Command command;
    command.kind = scenario::CommandKind::user;
    command.name = "wizard";
    command.fields.operatorBits = 1;
    command.fields.rank = 2;
    command.fields.loggedOn = 1;
    std::string ignored;
    declareUser(command, ignored);
  }

  // Stops the plug-in before the counts, so that host calls made during shutdown are printed above
  // the summary.
  void finish() {
    stop();
    printCounts();
  }

  // The total is the sum of the three verdicts and not sent_, which send() advances before the
  // verdict is known. If the supervisor asks during the fifth message, after 3 passed and 1
  // refused, this prints 4 sent.
  void printCounts() const {
    std::printf("%llu sent: %llu passed, %llu refused, %llu dropped\n", count(passed_ + refused_ + dropped_),
                count(passed_), count(refused_), count(dropped_));
  }

  // Whether start-up complaints stopped the run.
  bool halted() const { return halted_; }
  // What the plug-in complained of when it last started.
  const std::vector<StartupComplaint> &complaints() const { return complaints_; }

  bool hasUser(const std::string &name) const { return users_.count(name) != 0; }

 private:
  // %llu needs unsigned long long, and uint64_t is a different type on some platforms.
  static unsigned long long count(uint64_t value) { return static_cast<unsigned long long>(value); }

  // Looks the pointer up without reading through it, so a pointer that no user line created gives
  // a placeholder name.
  std::string nameOf(const UserRecord *user) const {
    if (user == nullptr) return "(no user)";
    const auto found = names_.find(user);
    return found != names_.end() ? found->second : "(unknown user)";
  }

  // Static, as the session takes a plain function and a context pointer; the context is the object
  // that the constructor registered.
  static void printEvent(const standin::Event &event, void *context) {
    const auto *run = static_cast<const ScenarioRun *>(context);
    std::printf("  %s\n", describeEvent(event, run->nameOf(event.user)).c_str());
  }

  static void printUser(const char *verb, const std::string &name, const standin::UserSpec &details) {
    std::printf("%s %s: operator bits %u, rank %d, room %d, id %d, logged on %u\n", verb, name.c_str(),
                details.operatorBits, details.rank, details.roomId, details.userId, details.loggedOn);
  }

  bool declareUser(const scenario::Command &command, std::string &error) {
    if (hasUser(command.name)) {
      error = "user " + command.name + " is declared already (set changes it)";
      return false;
    }
    DeclaredUser user;
    standin::UserSpec numbered;
    // Users are not removed, so the size plus one is a fresh id: with two users declared, the next
    // one gets 3.
    numbered.userId = static_cast<int32_t>(users_.size() + 1);
    user.details = userSpecOf(command, numbered);
    user.record = standin::createUser(user.details);
    // The reverse entry for nameOf, which has only the record's address to go by when an event is
    // printed.
    names_[user.record] = command.name;
    printUser("user", command.name, user.details);
    users_[command.name] = user;
    return true;
  }

  bool changeUser(const scenario::Command &command, std::string &error) {
    const auto found = users_.find(command.name);
    if (found == users_.end()) {
      error = "unknown user '" + command.name + "' (declare it with a user line)";
      return false;
    }
    DeclaredUser &user = found->second;
    const scenario::UserFields &fields = command.fields;
    // The assignment inside the argument updates the copy and the record with the same value. A
    // field the line leaves out is an empty optional and changes neither.
    if (fields.operatorBits) standin::setOperatorBits(user.record, user.details.operatorBits = *fields.operatorBits);
    if (fields.rank) standin::setRank(user.record, user.details.rank = *fields.rank);
    if (fields.loggedOn) standin::setLoggedOn(user.record, user.details.loggedOn = *fields.loggedOn);
    printUser("set", command.name, user.details);
    return true;
  }

  // Starts the plug-in and gathers its complaints. Both execute() and send() come here, and the
  // callers make sure that it is not running already.
  void start() {
    std::string list;
    for (const auto &[key, value] : session_.parameters()) {
      // Builds a list such as "key value, key value"; the separator is left out before the first
      // pair.
      list += (list.empty() ? "" : ", ") + asWord(key) + " " + asWord(value);
    }
    std::printf("start with %s%s\n", list.empty() ? "no parameters" : "parameters ", list.c_str());
    (void)flushResults();
    // The phase is set before the call into the plug-in, so that the note already says startingUp
    // if the start does not return; it changes to screening once the start is over.
    supervision::note.phase = supervision::Phase::startingUp;
    supervision::noteSide(0);
    session_.start();
    supervision::noteScreened();
    supervision::note.phase = supervision::Phase::screening;
    // The transcript shows the line; the warning is for whoever reads only
    // standard error.
    complaints_.clear();
    collectStartupComplaints(session_, "the plug-in", complaints_);
    // A plug-in that complained when it started is not the plug-in asked
    // for: the run stops before its first message, as replay does.
    if (haltOnComplaints_ && stopsForStartupComplaints(complaints_, false)) halted_ = true;
    if (!session_.hasStorage()) std::printf("  => no storage: every message passes unscreened\n");
  }

  // Harmless when the plug-in is not running, which finish() and restart rely on.
  void stop() {
    if (!session_.started()) return;
    std::printf("stop\n");
    (void)flushResults();
    // The phase is put back afterwards, because a stop may be followed by a restart and more
    // lines.
    const supervision::Phase phase = supervision::note.phase;
    supervision::note.phase = supervision::Phase::shuttingDown;
    supervision::noteSide(0);
    session_.stop();
    supervision::noteScreened();
    supervision::note.phase = phase;
  }

  // Screens one message and prints its verdict. An unknown sender is rejected before anything
  // starts, so a mistyped name does not start the plug-in. An empty name means nobody, and the
  // sender stays null.
  bool send(const scenario::Command &command, size_t lineNumber, std::string &error) {
    UserRecord *sender = nullptr;
    if (!command.name.empty()) {
      const auto found = users_.find(command.name);
      if (found == users_.end()) {
        error = "unknown user '" + command.name + "' (declare it with a user line, or send from nobody)";
        return false;
      }
      sender = found->second.record;
    }
    if (!session_.started()) start();
    // The line itself is good, so this is no error; the message is left unsent and runInWorker
    // ends the run on halted().
    if (halted_) return true;
    std::printf("line %zu: %s sends %s", lineNumber, command.name.empty() ? "nobody" : command.name.c_str(),
                scenario::typeName(command.type).c_str());
    if (command.chatText) std::printf(" \"%s\"", scenario::escaped(*command.chatText).c_str());
    std::printf(" (%zu bytes)\n", command.payload.size());
    // Every other message starts at an odd address, as a host's may.
    const auto placement = (sent_++ % 2 == 0) ? standin::Placement::aligned : standin::Placement::odd;
    standin::MessageBuffer buffer(command.type, command.payload, placement);
    // The transcript so far is out before the plug-in has the message.
    (void)flushResults();
    supervision::noteSide(0);
    const ScreenResult verdict = session_.screen(sender, buffer.record());
    supervision::noteScreened();
    // The capture record holds the verdict, so it can be written only after screening.
    if (captureOut_ != nullptr) writeRecord(sender, command, verdict);
    if (!buffer.unchanged()) std::printf("  !! the plug-in wrote into the message\n");
    switch (verdict.disposition) {
      case Disposition::passed:
        ++passed_;
        std::printf("  => passed%s\n", verdict.otherMessage ? " (but another message came back)" : "");
        break;
      case Disposition::refused:
        ++refused_;
        std::printf("  => refused: %s\n", scenario::escaped(verdict.reason).c_str());
        break;
      case Disposition::dropped:
        ++dropped_;
        std::printf("  => dropped\n");
        break;
    }
    return true;
  }

  // The message as it was sent, with its sender and room as the host holds
  // them and the verdict. A scenario's messages have no time of receipt: 0,
  // so that the same scenario writes the same capture.
  void writeRecord(const UserRecord *sender, const scenario::Command &command, const ScreenResult &verdict) {
    // Without a sender there is no room to look up, and the rank is recorded as 0.
    const RoomRecord *room = sender != nullptr ? standin::findRoom(records::roomId(sender)) : nullptr;
    // The capture knows two outcomes here: passed, or null for both refused and dropped messages.
    const capture::RecordDetails details =
        capture::detailsOf(sender, sender != nullptr ? standin::rankOf(sender) : 0, room, 0,
                           verdict.disposition == Disposition::passed ? capture_format::liveVerdictPassed
                                                                      : capture_format::liveVerdictNull);
    // Packed afresh from the command and not taken from the buffer the plug-in had, so anything it
    // wrote there stays out of the capture.
    const std::vector<unsigned char> whole = standin::packMessage(command.type, command.payload);
    (void)capture::Writer(captureOut_)
        .writeRecord(details, reinterpret_cast<const MessageRecord *>(whole.data()), whole.size());
    markRecordEnd(captureOut_);
  }

  Session &session_;
  std::FILE *captureOut_;
  std::map<std::string, DeclaredUser> users_;
  // The inverse of users_, filled in by declareUser along with it.
  std::map<const UserRecord *, std::string> names_;
  // Messages handed to the plug-in so far, counted before the verdict; its parity picks the
  // placement of the next one.
  uint64_t sent_ = 0;
  uint64_t passed_ = 0;
  uint64_t refused_ = 0;
  uint64_t dropped_ = 0;
  std::vector<StartupComplaint> complaints_;
  bool haltOnComplaints_;
  bool halted_ = false;
};

struct RunOptions {
  std::string writeCapturePath;  // every message sent is also written here
  SupervisionOptions supervision;
};

std::vector<OptionRow> runRows(RunOptions &own) {
  std::vector<OptionRow> rows = {
      writeCaptureRow(own.writeCapturePath, "also write every message sent to FILE as a capture")};
  // The rows are moved, as the list they come from is not used again.
  for (OptionRow &row : supervisionRows(own.supervision)) rows.push_back(std::move(row));
  return rows;
}

// Where a run stands, for the supervisor: the line at hand, and the counts.
class RunAccount final : public supervision::Account {
 public:
  explicit RunAccount(std::string source) : sourceName(std::move(source)) {}

  uint64_t position() const override { return lineNumber; }
  std::string recordAtHand(int /*side*/) const override {
    return " the message of line " + std::to_string(lineNumber) + " of " + sourceName + ":\n    " + line + "\n";
  }
  // run is null until runInWorker has made the ScenarioRun; before that there are no counts to
  // print.
  void printSoFar(const std::string & /*note*/) override {
    if (run == nullptr) return;
    run->printCounts();
    std::fflush(stdout);
  }

  const std::string sourceName;
  // The line as it was read, before the chat shorthand is expanded, so that a report shows what
  // the scenario says.
  std::string line;
  uint64_t lineNumber = 0;
  const ScenarioRun *run = nullptr;
};

// Runs inside the worker. The order of the locals matters, since they are destroyed in reverse:
// the ScenarioRun goes first and unregisters its printer while the session still exists, and the
// log file goes after the session.
ExitStatus runInWorker(const CommonOptions &options, const RunOptions &own, const Operands &operands) {
  const std::string &scenarioPath = operands[0];
  const bool fromStdin = scenarioPath == "-";
  File input(fromStdin ? stdin : std::fopen(scenarioPath.c_str(), "r"));
  if (!input) {
    complain("cannot open " + scenarioPath + ": " + std::strerror(errno));
    return ExitStatus::failure;
  }
  const std::string sourceName = fromStdin ? "<stdin>" : scenarioPath;
  // Standard input at a terminal. It turns on the wizard, the prompt and the chat shorthand, and
  // lets the session go on after bad lines and start-up complaints.
  const bool interactive = fromStdin && isatty(STDIN_FILENO) != 0;

  File logFile;  // closed after the session has ended
  Session session;
  if (!openSession(options, session, logFile)) return ExitStatus::failure;
  std::string error;
  File captureOut;
  if (!own.writeCapturePath.empty()) {
    captureOut = openOutput(own.writeCapturePath, OutputKind::capture);
    if (!captureOut) return ExitStatus::failure;
    // A failed write is reported by the output itself, when it happens.
    (void)capture::Writer(captureOut.get()).writeHeader();
    markRecordEnd(captureOut.get(), false);
  }
  for (const auto &[key, value] : options.parameters) session.addParameter(key, value);

  // Never freed: the supervisor may look at it for as long as the worker lives.
  auto *const account = new RunAccount(sourceName);
  const supervision::NotedAccount noted(account);
  const auto held =
      std::make_unique<ScenarioRun>(session, captureOut.get(), !own.supervision.keepGoing && !interactive);
  ScenarioRun &run = *held;
  account->run = &run;
  supervision::note.phase = supervision::Phase::screening;
  if (interactive) {
    run.declareWizard();
    // The hint and the prompts go to standard error, so that standard output holds the transcript
    // alone.
    std::fprintf(stderr,
                 "Type scenario lines; a line that begins with ` or ' is said by wizard in a 'talk'.\n"
                 "Ctrl-D ends the session.\n");
  }
  std::string line;
  size_t lineNumber = 0;
  ExitStatus status = ExitStatus::ok;
  // Ends on a failed status or a stop request; end of input and a halted run break out from
  // inside. The code after the loop runs in all these cases.
  while (status == ExitStatus::ok && !stopRequested()) {
    if (interactive) {
      std::fputs("msgsieve> ", stderr);
      std::fflush(stderr);
    }
    const scenario::LineStatus read = scenario::readLine(input.get(), line);
    if (read == scenario::LineStatus::end) break;
    if (read == scenario::LineStatus::readError) {
      complain("cannot read " + sourceName + ": " + std::strerror(errno));
      status = ExitStatus::failure;
      break;
    }
    // Counted before the length check, so that the message about an overlong line names that line.
    ++lineNumber;
    account->lineNumber = lineNumber;
    account->line = line;
    scenario::Command command;
    bool good = false;
    if (read == scenario::LineStatus::tooLong) {
      error = "line longer than " + std::to_string(limits::maxScenarioLine) + " characters";
      // At a terminal the session goes on after the line; a file ends here.
      if (interactive) {
        int character = 0;
        // Discards the rest of the overlong line, which would otherwise be read as the next one.
        while ((character = std::getc(input.get())) != EOF && character != '\n') {
        }
      }
    } else {
      if (interactive && !line.empty() && (line.front() == '`' || line.front() == '\'')) {
        // Typing `hello becomes send wizard talk chat `hello; the quote mark stays part of the
        // text.
        line.insert(0, "send wizard talk chat ");
      }
      // The && keeps a line that failed to parse from being executed; either step leaves its
      // reason in error.
      good = scenario::parseLine(line, command, error) && run.execute(command, lineNumber, error);
    }
    // Asked before good, because a halting start reports success for its line.
    if (run.halted()) {
      status = ExitStatus::badInput;
      break;
    }
    flushResults();
    if (!good) {
      std::fprintf(stderr, "%s:%zu: %s\n", sourceName.c_str(), lineNumber, error.c_str());
      if (!interactive) status = ExitStatus::badInput;
    }
  }
  // Reached after errors too, so the plug-in is shut down and the counts are printed whatever
  // ended the loop.
  run.finish();
  if (own.supervision.keepGoing) std::fputs(keptGoingText(run.complaints()).c_str(), stdout);
  supervision::note.summaryPrinted = true;
  // A write that failed has been named, and stopped the run, when it happened.
  if (stopRequested()) {
    std::printf("%s after line %zu\n", stopNote().c_str(), lineNumber);
    status = ExitStatus::failure;
  }
  if (!closeOutput(captureOut)) status = ExitStatus::failure;
  // The session still exists here, so the log is detached before its file is closed.
  standin::setLogFile(nullptr);
  if (!closeOutput(logFile)) status = ExitStatus::failure;
  return status;
}

// Runs the worker under supervision. The exit status travels as an int and is turned back here.
// The single name in the list belongs to side 0, the side that the noteSide calls give.
ExitStatus runScenario(const CommonOptions &options, const RunOptions &own, const Operands &operands) {
  return static_cast<ExitStatus>(supervision::supervise(own.supervision.settings, {"the plug-in"}, [&] {
    return static_cast<int>(runInWorker(options, own, operands));
  }));
}

constexpr char runHelp[] =
    "screen the messages of a scenario (- for standard input) and\n"
    "print the verdict and every host call for each; typed at a\n"
    "terminal, a line that begins with ` or ' is chat from wizard";

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid.
const Command &runCommand() {
  static const Command command = makeCommand<RunOptions>("run", "SCENARIO", runHelp, false, runRows, runScenario);
  return command;
}

}  // namespace hosttool
