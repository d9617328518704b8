// msgsieve-host compare: every message of a capture goes to side A and then
// to side B, each from the same bytes and each with its own storage; then
// the totals, and the messages the two sides treat differently, by kind,
// each kind with its first few messages as scenario lines that reproduce
// them.
#include "compare_command.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "capture_sequence.h"
#include "capture_writer.h"
#include "complain.h"
#include "differences.h"
#include "document_keys.h"
#include "engine.h"
#include "outputs.h"
#include "plugin_opening.h"
#include "printing.h"
#include "scenario.h"
#include "sender_table.h"
#include "senders.h"
#include "sides.h"
#include "stop.h"
#include "summary.h"
#include "supervised_start.h"
#include "supervisor.h"
#include "sweep.h"

namespace hosttool {
namespace {

using compare::Comparison;
using compare::Side;

// The compare options of the command line.
struct CompareOptions {
  std::optional<std::string> againstPath;
  std::optional<Parameters> againstParameters;
  bool reports = false;
  OutputFormat format = OutputFormat::text;
  std::string writeCapturePath;
  std::string htmlPath;  // --html: the summary as a page too
  SenderOptions senders;
  BySenderOptions bySender;
  bool showProgress = true;  // a progress line on a terminal
  SupervisionOptions supervision;
  std::optional<compare::SweepRequest> sweep;  // --sweep KEY V1,V2,...
};

const OptionSpec againstOption{
    "against",       '\0',
    Argument::value, "PATH",
    PathRole::input, "side B's plug-in (default: side A's); another path is\nloaded apart, even for the same file"};
const OptionSpec againstParamOption{
    "against-param", '\0',           Argument::keyAndValue,
    "KEY VALUE",     PathRole::none, "a start-up parameter for side B; repeatable (default:\nside A's parameters)",
    ValueRule::each};
const OptionSpec sweepOption{
    "sweep",
    '\0',
    Argument::keyAndValue,
    "KEY V1,V2,...",
    PathRole::none,
    "one side B per value of setting KEY (side A's\nparameters with KEY set to it), read once; a row each",
    ValueRule::last};
const OptionSpec reportsOption{"reports", '\0',           Argument::none,
                               "",        PathRole::none, "compare every log line, answer, page and log-off too"};

std::vector<OptionRow> compareRows(CompareOptions &options) {
  std::vector<OptionRow> rows = {
      {&againstOption,
       [&options](const GivenOption &given) {
         if (given.value.empty()) {
           complain("--against needs a path; it is empty");
           return false;
         }
         options.againstPath = pluginPathOf(given.value);
         return true;
       }},
      parametersRow(againstParamOption, options.againstParameters),
      {&sweepOption,
       [&options](const GivenOption &given) {
         std::optional<std::vector<std::string>> values = compare::sweepValues(given.value, given.second);
         if (!values) return false;
         options.sweep = compare::SweepRequest{given.value, std::move(*values)};
         return true;
       }},
      flagRow(reportsOption, options.reports),
      formatRow(options.format),
      htmlRow(options.htmlPath),
      writeCaptureRow(options.writeCapturePath, "write the messages that differ to FILE as a capture"),
      senderRow(options.senders),
      roomRow(options.senders),
      noProgressRow(options.showProgress),
  };
  for (OptionRow &row : bySenderRows(options.bySender)) rows.push_back(std::move(row));
  for (OptionRow &row : supervisionRows(options.supervision)) rows.push_back(std::move(row));
  return rows;
}

// What a comparison has found, on the shared heap, so that the supervisor
// can print it and name the message at hand when a side ends the worker.
class CompareAccount final : public supervision::Account {
 public:
  CompareAccount(std::vector<std::string> captures, OutputFormat format)
      : printer(format, compare::printComparisonText), order(std::move(captures)) {}

  uint64_t position() const override { return supervision::note.offset; }

  std::string recordAtHand(int side) const override {
    const supervision::Note &note = supervision::note;
    if (note.message == nullptr || side < 0 || side > 1 || input >= order.size()) return {};
    return supervision::capturedRecordText(order, input, note.offset, note.prefix, note.message, note.size,
                                           *scenes[static_cast<size_t>(side)]);
  }

  void printSoFar(const std::string &note) override {
    if (supervision::note.phase == supervision::Phase::startingUp || comparison == nullptr) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    const uint64_t bytes = bytesBefore + (supervision::note.message != nullptr ? supervision::note.offset : 0);
    print(comparison->comparedSoFar(), false, bytes, elapsed.count(), {note});
  }

  void print(const compare::Totals &totals, bool complete, uint64_t bytes, double seconds,
             const std::vector<std::string> &errors) {
    naming.sendersRecorded = sendersFromRecords && fileVersion == capture_format::version2;
    document::Value document =
        compare::describeComparison(naming, totals, comparison->differences(), complete, bytes, seconds, errors);
    if (bySender != nullptr) document.add(key::senders, senders.describe(bySender->top, false, true));
    if (!complaints.empty()) document.add("startup_complaints", keptGoingDocument(complaints));
    printSummary(printer, page, document, complaints);
  }

  const document::Printer printer;
  // --html: opened before the worker began, so that the supervisor's copy
  // writes it when a side ends the worker before the summary.
  std::FILE *page = nullptr;
  const std::vector<std::string> order;
  std::array<const Scene *, 2> scenes{};
  compare::Naming naming;
  bool sendersFromRecords = false;
  uint32_t fileVersion = 0;
  const BySenderOptions *bySender = nullptr;  // null: no table of the senders
  SenderTable senders;
  std::vector<StartupComplaint> complaints;
  std::unique_ptr<Comparison> comparison;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  uint64_t bytesBefore = 0;  // of the captures read to their end before the one at hand
  size_t input = 0;          // the capture at hand
};

CompareStatus compareInWorker(const CommonOptions &options, const CompareOptions &compare, CaptureSequence &captures,
                              std::FILE *page) {
  using supervision::note;
  using supervision::Phase;
  const bool againstLive = !compare.againstPath && !compare.againstParameters;
  const std::string sourceName = captures.sourceName();

  // Both sessions are made before the host gets its users and rooms: each
  // starts the stand-in host afresh. On the shared heap, as all that the
  // account reaches.
  const auto sideA = std::make_unique<Side>();
  Side &a = *sideA;
  std::unique_ptr<Side> b = againstLive ? nullptr : std::make_unique<Side>();
  a.path = options.pluginPath;
  a.parameters = options.parameters;
  File logFile;  // closed after the sessions have ended
  if (!openSession(options, a.session, logFile)) return CompareStatus::trouble;
  std::string error;
  if (b) {
    b->path = compare.againstPath.value_or(a.path);
    b->parameters = compare.againstParameters.value_or(a.parameters);
    if (!compare::loadSideB(*b, a, error)) {
      complain("cannot load plug-in " + b->path + ": " + error + elfClassHint(b->path));
      return CompareStatus::trouble;
    }
  }

  const auto sceneOfB = std::make_unique<Scene>(makeScene(compare.senders, b ? b->parameters : a.parameters));
  const Scene &scene = *sceneOfB;
  // A side that ends the process is named, with the message it was
  // screening and that side's own parameters, so that run reproduces it.
  const auto sceneOfA = std::make_unique<Scene>(scene);
  sceneOfA->parameterLines.clear();
  for (const auto &[key, value] : a.parameters) sceneOfA->parameterLines.push_back(scenarioParamLine(key, value));
  // Never freed: the supervisor may look at it for as long as the worker lives.
  auto *const account = new CompareAccount(captures.order(), compare.format);
  const supervision::NotedAccount noted(account);
  account->scenes = {sceneOfA.get(), sceneOfB.get()};
  account->page = page;
  const document::Printer &printer = account->printer;

  File differingFile;
  std::unique_ptr<capture::Writer> differing;
  if (!compare.writeCapturePath.empty()) {
    differingFile = openOutput(compare.writeCapturePath, OutputKind::capture);
    if (!differingFile) return CompareStatus::trouble;
    differing = std::make_unique<capture::Writer>(differingFile.get());
    (void)differing->writeHeader();  // a failure is named by the output, and stops the command
    markRecordEnd(differingFile.get(), false);
  }

  const auto stopSides = [&] {
    note.phase = Phase::shuttingDown;
    for (Side *side : {&a, b.get()}) {
      if (side == nullptr) continue;
      supervision::noteSide(side == &a ? 0 : 1);
      side->session.listen();
      side->session.stop();
      supervision::noteScreened();
    }
    note.phase = Phase::idle;
  };
  note.phase = Phase::startingUp;
  for (Side *side : {&a, b.get()}) {
    if (side == nullptr) continue;
    for (const auto &[key, value] : side->parameters) side->session.addParameter(key, value);
    side->session.listen();
    supervision::noteSide(side == &a ? 0 : 1);
    side->session.start();
    supervision::noteScreened();
    collectStartupComplaints(side->session, side == &a ? "side A's plug-in" : "side B's plug-in", account->complaints);
  }
  // A side that did not take its parameters is not the side asked for:
  // whatever the comparison found would be a false answer.
  if (stopsForStartupComplaints(account->complaints, compare.supervision.keepGoing, "nothing compared")) {
    stopSides();
    return CompareStatus::trouble;
  }

  SenderTable &senders = account->senders;
  account->comparison = std::make_unique<Comparison>(a, b.get(), scene, compare.reports, differing.get(),
                                                     compare.bySender.bySender ? &senders : nullptr);
  Comparison &comparison = *account->comparison;
  account->naming.capture = sourceName;
  account->naming.aPath = a.path;
  account->naming.aParameters = a.parameters;
  account->naming.bRecorded = !b;
  if (b) {
    account->naming.bPath = b->path;
    account->naming.bParameters = b->parameters;
  }
  account->naming.senderLine = scene.senderLine;
  account->sendersFromRecords = scene.sendersFromRecords;
  if (compare.bySender.bySender) account->bySender = &compare.bySender;
  bool noVerdicts = false;
  ProgressMeter progress(compare.showProgress, captures.totalBytes(), ProgressWords{"message", "messages", {}, {}});
  account->began = std::chrono::steady_clock::now();
  uint32_t &fileVersion = account->fileVersion;
  note.phase = Phase::screening;
  captures.forEachCapture([&](capture::Reader &reader) {
    account->bytesBefore = captures.bytesBefore();
    const capture::ReadStatus status = comparison.compareAll(reader, progress, noVerdicts);
    fileVersion = reader.fileVersion();
    ++account->input;
    return status;
  });
  if (account->input > 0) --account->input;  // the last one read
  note.phase = Phase::idle;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - account->began;
  progress.finish();
  if (compare.bySender.bySender && fileVersion == 1) {
    complain(sourceName + " is a version 1 capture, which names no sender: --by-sender needs a version 2 capture");
    stopSides();
    return CompareStatus::trouble;
  }
  if (noVerdicts || (againstLive && fileVersion == 1)) {
    complain(sourceName +
             " is a version 1 capture, which records no live verdicts: name side B with --against PATH or "
             "--against-param KEY VALUE");
    stopSides();
    return CompareStatus::trouble;
  }

  // The summary is whole before the sides shut down: a side that dies then
  // is named after it.
  const bool stopped = stopRequested();
  const std::string &failure = captures.failure();
  account->print(comparison.totals(), !stopped && failure.empty(), captures.bytesBefore(), elapsed.count(),
                 stopped || failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{failure});
  if (stopped) {
    // Cut short: the totals cover the messages compared before.
    // A JSON document stays one document; the note goes to standard error then.
    std::fprintf(printer.noteStream(), "%s after %llu messages\n", stopNote().c_str(),
                 wide(comparison.totals().messages));
  }
  // Totals that did not reach standard output are trouble, not an answer.
  const bool resultsWritten = flushResults();
  note.summaryPrinted = true;
  stopSides();
  const bool differingWritten = closeOutput(differingFile);
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  if (stopped) return CompareStatus::trouble;
  if (!failure.empty()) {
    complain(failure);
    return CompareStatus::trouble;
  }
  const bool pageWritten = page == nullptr || std::ferror(page) == 0;
  if (!resultsWritten || !differingWritten || !logWritten || !pageWritten) return CompareStatus::trouble;
  return comparison.totals().different() == 0 ? CompareStatus::same : CompareStatus::differ;
}

CompareStatus compareCaptures(const CommonOptions &options, const CompareOptions &compare, const Operands &operands) {
  if (compare.reports && !compare.againstPath && !compare.againstParameters) {
    complain("--reports compares the host calls of two plug-ins: name side B with --against or --against-param");
    return CompareStatus::trouble;
  }
  if (compare.sweep && (compare.againstPath || compare.againstParameters || compare.reports ||
                        !compare.writeCapturePath.empty() || compare.bySender.bySender)) {
    complain(
        "--sweep compares side A with one side B per value: it takes no --against, --against-param, --reports, "
        "-w or --by-sender");
    return CompareStatus::trouble;
  }
  CaptureSequence captures;
  if (captures.open(operands) != ExitStatus::ok) return CompareStatus::trouble;
  File page;
  if (!compare.htmlPath.empty()) {
    page = openOutput(compare.htmlPath, OutputKind::page);
    if (!page) return CompareStatus::trouble;
  }
  if (compare.sweep) {
    const compare::SweepOptions sweep{*compare.sweep, compare.format, compare.senders, compare.showProgress,
                                      compare.supervision};
    const auto status = static_cast<CompareStatus>(compare::sweepCaptures(options, sweep, captures, page.get()));
    const bool pageWritten = closeOutput(page);
    return !pageWritten ? CompareStatus::trouble : status;
  }
  const auto status = static_cast<CompareStatus>(supervision::supervise(
      compare.supervision.settings, {"side A's plug-in", "side B's plug-in"},
      [&] { return static_cast<int>(compareInWorker(options, compare, captures, page.get())); }));
  const bool pageWritten = closeOutput(page);
  return !pageWritten ? CompareStatus::trouble : status;
}

constexpr char compareHelp[] =
    "screen a capture (- for standard input) with side A (--plugin,\n"
    "--param) and side B (--against, --against-param, or else the\n"
    "live verdicts a version 2 capture recorded) and print the\n"
    "messages the two treat differently";

}  // namespace

const Command &compareCommand() {
  static const Command command =
      makeCommand<CompareOptions>("compare", "CAPTURE", compareHelp, true, compareRows, compareCaptures);
  return command;
}

}  // namespace hosttool
