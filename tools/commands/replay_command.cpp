#include "replay_command.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "capture_reader.h"
#include "capture_sequence.h"
#include "complain.h"
#include "document_keys.h"
#include "log_stamp.h"
#include "outputs.h"
#include "plugin_opening.h"
#include "progress.h"
#include "scenario.h"
#include "scenario_lines.h"
#include "sender_table.h"
#include "senders.h"
#include "session.h"
#include "stop.h"
#include "summary.h"
#include "supervised_start.h"
#include "supervisor.h"
#include "wording.h"

namespace hosttool {
namespace {

struct ReplayOptions {
  SenderOptions senders;
  BySenderOptions bySender;
  bool showProgress = true;  // a progress line on a terminal
  OutputFormat format = OutputFormat::text;
  SupervisionOptions supervision;
  std::string htmlPath;  // --html: the summary as a page too
};

std::vector<OptionRow> replayRows(ReplayOptions &options) {
  std::vector<OptionRow> rows = {senderRow(options.senders), roomRow(options.senders),
                                 noProgressRow(options.showProgress), formatRow(options.format),
                                 htmlRow(options.htmlPath)};
  for (OptionRow &row : bySenderRows(options.bySender)) rows.push_back(std::move(row));
  for (OptionRow &row : supervisionRows(options.supervision)) rows.push_back(std::move(row));
  return rows;
}

// What a replay has screened, on the shared heap, so that the supervisor
// can print it and name the message at hand when the plug-in ends the
// worker in the middle of a capture.
class ReplayAccount final : public supervision::Account {
 public:
  ReplayAccount(const CommonOptions &options, const ReplayOptions &own, std::vector<std::string> captures)
      : printer(own.format, printReplayText), bySender(own.bySender), order(std::move(captures)) {
    documentInputs.files = order;
    documentInputs.withPlugin = true;
    documentInputs.plugin = options.pluginPath;
    documentInputs.parameters = options.parameters;
  }

  uint64_t position() const override { return reader != nullptr ? reader->bytesRead() + (uint64_t{input} << 48U) : 0; }

  std::string recordAtHand(int /*side*/) const override {
    if (reader == nullptr || reader->bytes() == nullptr) return {};
    return supervision::capturedRecordText(order, input, reader->recordOffset(),
                                           reader->hasDetails() ? reader->prefix() : nullptr, reader->bytes(),
                                           reader->size(), *scene);
  }

  void printSoFar(const std::string &note) override {
    if (supervision::note.phase == supervision::Phase::startingUp) return;  // nothing screened
    // The messages before the one at hand, and the bytes up to it.
    print(bytesBefore + (reader != nullptr && reader->bytes() != nullptr ? reader->recordOffset() : 0), false, {note});
  }

  void print(uint64_t bytesRead, bool complete, const std::vector<std::string> &errors) {
    if (!complaints.empty()) summary.added.add("startup_complaints", keptGoingDocument(complaints));
    if (bySender.bySender) summary.added.add(key::senders, senders.describe(bySender.top, false));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    const document::Value described =
        describeReplay(summary, bytesRead, elapsed.count(), complete, documentInputs, errors);
    printSummary(printer, page, described, complaints);
  }

  const document::Printer printer;
  // --html: opened before the worker began, so that the supervisor's copy
  // writes it when the plug-in ends the worker before its summary.
  std::FILE *page = nullptr;
  const BySenderOptions bySender;
  const std::vector<std::string> order;
  DocumentInputs documentInputs;
  std::unique_ptr<Scene> scene;
  Summary summary;
  SenderTable senders;
  std::vector<StartupComplaint> complaints;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  uint64_t bytesBefore = 0;  // of the captures read to their end before the one at hand
  size_t input = 0;          // the capture at hand
  capture::Reader *reader = nullptr;
};

ExitStatus replayInWorker(const CommonOptions &options, const ReplayOptions &own, CaptureSequence &captures,
                          std::FILE *page) {
  using supervision::note;
  using supervision::Phase;
  File logFile;  // closed after the session has ended
  Session session;
  if (!openSession(options, session, logFile)) return ExitStatus::failure;
  // Never freed: the supervisor may look at it for as long as the worker lives.
  auto *const account = new ReplayAccount(options, own, captures.order());
  const supervision::NotedAccount noted(account);
  account->page = page;
  const document::Printer &printer = account->printer;
  // The sender: a plain user unless the command line says otherwise. Its
  // scene names it, with the parameters, in a reproducer.
  account->scene = std::make_unique<Scene>(makeScene(own.senders, options.parameters));
  UserRecord *const sender = account->scene->sender;
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each message comes from its recorded sender, set in
  // place in one user record, and (unless it names rooms too) the sender's
  // room is found or not, with its props, as recorded.
  const bool sendersFromRecords = !own.senders.named;
  const bool roomsFromRecords = sendersFromRecords && own.senders.rooms.empty();
  RecordedSender recorded;
  for (const auto &[key, value] : options.parameters) session.addParameter(key, value);
  note.phase = Phase::startingUp;
  supervision::noteSide(0);
  session.start();
  supervision::noteScreened();
  collectStartupComplaints(session, "the plug-in", account->complaints);
  if (stopsForStartupComplaints(account->complaints, own.supervision.keepGoing)) {
    note.phase = Phase::shuttingDown;
    supervision::noteSide(0);
    session.stop();
    supervision::noteScreened();
    standin::setLogFile(nullptr);
    closeOutput(logFile);
    return ExitStatus::badInput;
  }

  Summary &summary = account->summary;
  // Each message's sender, by the record that names it.
  const bool bySender = own.bySender.bySender;
  SenderTable &senders = account->senders;
  bool noSenders = false;
  const bool wantsDetails = sendersFromRecords || bySender || !options.logPath.empty();
  ProgressMeter progress(own.showProgress, captures.totalBytes(), ProgressWords{"message", "messages", {}, {}});
  account->began = std::chrono::steady_clock::now();
  uint64_t messages = 0;
  note.phase = Phase::screening;
  const bool readToTheEnd = captures.forEachCapture([&](capture::Reader &reader) {
    const uint64_t bytesBefore = captures.bytesBefore();
    // The reader is on the shared heap, where the supervisor finds the
    // record at hand.
    account->reader = &reader;
    account->bytesBefore = bytesBefore;
    const capture::ReadStatus status = reader.forEachRecord([&] {
      const uint32_t type = reader.type();  // before the plug-in could write there
      UserRecord *from = sender;
      capture::RecordDetails details;
      if (wantsDetails && reader.hasDetails()) {
        details = reader.details();
        setLogTime(details.receivedMicros);
        if (sendersFromRecords) from = recorded.take(details, roomsFromRecords);
      } else if (bySender) {
        noSenders = true;  // a version 1 capture names no sender
        return false;
      }
      if (bySender) senders.prefetchAhead(reader.prefixAhead(1), reader.prefixAhead(2));
      supervision::noteSide(0);
      const ScreenResult verdict = session.screen(from, reader.record());
      supervision::noteScreened();
      if (reader.shrank()) return false;  // bytes of the message were lost while it was screened: not counted
      summary.add(type, verdict);
      if (bySender) senders.addRecorded(reader.prefix(), verdict.disposition, verdict.reason, details.receivedMicros);
      ++messages;
      progress.update(messages, bytesBefore + reader.bytesRead());
      return !stopRequested();
    });
    account->reader = nullptr;
    ++account->input;
    return status;
  });
  note.phase = Phase::idle;
  const uint64_t bytes = captures.bytesBefore();
  const std::string &failure = captures.failure();
  const std::string sourceName = captures.sourceName();
  setLogTime(0);  // the lines of the shut-down come at the clock's time
  progress.finish();
  // A write that failed has been named when it happened.
  const bool stopped = stopRequested();
  if (noSenders) {
    complain(sourceName + " is a version 1 capture, which names no sender: --by-sender needs a version 2 capture");
    standin::setLogFile(nullptr);
    closeOutput(logFile);
    return ExitStatus::badInput;
  }
  // The summary is whole before the plug-in shuts down: a plug-in that dies
  // then is named after it. The log so far is written through when it is
  // summed up; the lines of the shut-down come after.
  const bool logWrittenSoFar = !logFile || (std::fflush(logFile.get()) == 0 && std::ferror(logFile.get()) == 0);
  // Every cause of an exit status other than 0, in the document too.
  std::vector<std::string> errors;
  if (stopped) errors.push_back(stopNote() + " after " + counted(messages, "message", "messages"));
  if (!stopped && !failure.empty()) errors.push_back(failure);
  if (!logWrittenSoFar) errors.push_back("the log " + options.logPath + " was not written whole");
  account->print(bytes, !stopped && readToTheEnd, errors);
  if (stopped) {
    // Cut short: the summary covers the messages screened before. A JSON
    // document stays one document; the note goes to standard error then.
    std::fprintf(printer.noteStream(), "%s after %s\n", stopNote().c_str(),
                 counted(messages, "message", "messages").c_str());
  }
  std::fflush(stdout);
  note.summaryPrinted = true;
  note.phase = Phase::shuttingDown;
  supervision::noteSide(0);
  session.stop();
  supervision::noteScreened();
  note.phase = Phase::idle;
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile) && logWrittenSoFar && (page == nullptr || std::ferror(page) == 0);
  if (stopped) return ExitStatus::failure;

  if (!failure.empty()) {
    complain(failure);
    return ExitStatus::failure;
  }
  return logWritten ? ExitStatus::ok : ExitStatus::failure;
}

ExitStatus replayCapture(const CommonOptions &options, const ReplayOptions &own, const Operands &operands) {
  // Several captures are one, read in order: a recorder's ring oldest first.
  CaptureSequence captures;
  if (const ExitStatus opened = captures.open(operands); opened != ExitStatus::ok) return opened;
  File page;
  if (!own.htmlPath.empty()) {
    page = openOutput(own.htmlPath, OutputKind::page);
    if (!page) return ExitStatus::failure;
  }
  const auto status = static_cast<ExitStatus>(supervision::supervise(own.supervision.settings, {"the plug-in"}, [&] {
    return static_cast<int>(replayInWorker(options, own, captures, page.get()));
  }));
  const bool pageWritten = closeOutput(page);
  return status == ExitStatus::ok && !pageWritten ? ExitStatus::failure : status;
}

constexpr char replayHelp[] =
    "screen a capture of messages (- for standard input) and print\n"
    "a summary per type code";

}  // namespace

const Command &replayCommand() {
  static const Command command =
      makeCommand<ReplayOptions>("replay", "CAPTURE...", replayHelp, true, replayRows, replayCapture);
  return command;
}

}  // namespace hosttool
