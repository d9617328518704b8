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
#include "death_watch.h"
#include "document_keys.h"
#include "html_page.h"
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
#include "wording.h"

namespace hosttool {
namespace {

struct ReplayOptions {
  SenderOptions senders;
  BySenderOptions bySender;
  bool showProgress = true;  // a progress line on a terminal
  OutputFormat format = OutputFormat::text;
  std::string htmlPath;  // --html: the summary as a page too
};

std::vector<OptionRow> replayRows(ReplayOptions &options) {
  std::vector<OptionRow> rows = {senderRow(options.senders), roomRow(options.senders),
                                 noProgressRow(options.showProgress), formatRow(options.format),
                                 htmlRow(options.htmlPath)};
  for (OptionRow &row : bySenderRows(options.bySender)) rows.push_back(std::move(row));
  return rows;
}

ExitStatus replayCapture(const CommonOptions &options, const ReplayOptions &own, const Operands &operands) {
  const document::Printer printer(own.format, printReplayText);
  // Several captures are one, read in order: a recorder's ring oldest first.
  CaptureSequence captures;
  if (const ExitStatus opened = captures.open(operands); opened != ExitStatus::ok) return opened;

  File page;
  if (!own.htmlPath.empty()) {
    page = openOutput(own.htmlPath, OutputKind::page);
    if (!page) return ExitStatus::failure;
  }
  File logFile;  // closed after the session has ended
  Session session;
  if (!openSession(options, session, logFile)) return ExitStatus::failure;
  // The sender: a plain user unless the command line says otherwise. Its
  // scene names it, with the parameters, in a reproducer.
  const Scene scene = makeScene(own.senders, options.parameters);
  UserRecord *const sender = scene.sender;
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each message comes from its recorded sender, set in
  // place in one user record, and (unless it names rooms too) the sender's
  // room is found or not, with its props, as recorded.
  const bool sendersFromRecords = !own.senders.named;
  const bool roomsFromRecords = sendersFromRecords && own.senders.rooms.empty();
  RecordedSender recorded;
  for (const auto &[key, value] : options.parameters) session.addParameter(key, value);
  session.start();
  warnOfStartupComplaints(session);

  // A plug-in that ends the process is named, with the message it was
  // screening, as compare names it.
  const deathwatch::Watch watch(
      [](const deathwatch::Screening &screening, const void *context) {
        return reproducerLines(*static_cast<const Scene *>(context), screening.prefix, screening.message,
                               screening.size, screening.offset);
      },
      &scene);
  Summary summary;
  // Each message's sender, by the record that names it.
  const bool bySender = own.bySender.bySender;
  SenderTable senders;
  bool noSenders = false;
  const bool wantsDetails = sendersFromRecords || bySender || !options.logPath.empty();
  ProgressMeter progress(own.showProgress, captures.totalBytes(), ProgressWords{"message", "messages", {}, {}});
  const auto began = std::chrono::steady_clock::now();
  uint64_t messages = 0;
  const bool readToTheEnd = captures.forEachCapture([&](capture::Reader &reader) {
    const uint64_t bytesBefore = captures.bytesBefore();
    deathwatch::screeningRecordsOf(&reader);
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
      deathwatch::current.side = "the plug-in";
      const ScreenResult verdict = session.screen(from, reader.record());
      deathwatch::screened();
      if (reader.shrank()) return false;  // bytes of the message were lost while it was screened: not counted
      summary.add(type, verdict);
      if (bySender) senders.addRecorded(reader.prefix(), verdict.disposition, verdict.reason, details.receivedMicros);
      ++messages;
      progress.update(messages, bytesBefore + reader.bytesRead());
      return !stopRequested();
    });
    deathwatch::screeningRecordsOf(nullptr);
    return status;
  });
  const uint64_t bytes = captures.bytesBefore();
  const std::string &failure = captures.failure();
  const std::string sourceName = captures.sourceName();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  setLogTime(0);  // the lines of the shut-down come at the clock's time
  session.stop();
  progress.finish();
  // A write that failed has been named when it happened.
  const bool stopped = stopRequested();
  if (noSenders) {
    complain(sourceName + " is a version 1 capture, which names no sender: --by-sender needs a version 2 capture");
    standin::setLogFile(nullptr);
    closeOutput(logFile);
    return ExitStatus::badInput;
  }
  if (bySender) summary.added.add(key::senders, senders.describe(own.bySender.top, false));
  DocumentInputs documentInputs;
  documentInputs.files = captures.order();
  documentInputs.withPlugin = true;
  documentInputs.plugin = options.pluginPath;
  documentInputs.parameters = options.parameters;
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  // Every cause of an exit status other than 0, in the document too.
  std::vector<std::string> errors;
  if (stopped) errors.push_back(stopNote() + " after " + counted(messages, "message", "messages"));
  if (!stopped && !failure.empty()) errors.push_back(failure);
  if (!logWritten) errors.push_back("the log " + options.logPath + " was not written whole");
  const document::Value described =
      describeReplay(summary, bytes, elapsed.count(), !stopped && readToTheEnd, documentInputs, errors);
  printer.print(described);
  if (page) html::writePage(page.get(), described);
  const bool pageWritten = closeOutput(page);
  if (stopped) {
    // Cut short: the summary covers the messages screened before. A JSON
    // document stays one document; the note goes to standard error then.
    std::fprintf(printer.noteStream(), "%s after %s\n", stopNote().c_str(),
                 counted(messages, "message", "messages").c_str());
    return ExitStatus::failure;
  }
  std::fflush(stdout);

  if (!failure.empty()) {
    complain(failure);
    return ExitStatus::failure;
  }
  return logWritten && pageWritten ? ExitStatus::ok : ExitStatus::failure;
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
