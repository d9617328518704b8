// msgsieve-host compare: every message of a capture goes to side A and then
// to side B, each from the same bytes and each with its own storage; then
// the totals, and the messages the two sides treat differently, by kind,
// each kind with its first few messages as scenario lines that reproduce
// them.
#include "compare_command.h"

#include "death_watch.h"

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
#include "html_page.h"
#include "outputs.h"
#include "plugin_opening.h"
#include "printing.h"
#include "scenario.h"
#include "sender_table.h"
#include "senders.h"
#include "sides.h"
#include "stop.h"
#include "summary.h"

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
};

const OptionSpec againstOption{
    "against",       '\0',
    Argument::value, "PATH",
    PathRole::input, "side B's plug-in (default: side A's); another path is\nloaded apart, even for the same file"};
const OptionSpec againstParamOption{
    "against-param", '\0',           Argument::keyAndValue,
    "KEY VALUE",     PathRole::none, "a start-up parameter for side B; repeatable (default:\nside A's parameters)",
    ValueRule::each};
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
      flagRow(reportsOption, options.reports),
      formatRow(options.format),
      htmlRow(options.htmlPath),
      writeCaptureRow(options.writeCapturePath, "write the messages that differ to FILE as a capture"),
      senderRow(options.senders),
      roomRow(options.senders),
      noProgressRow(options.showProgress),
  };
  for (OptionRow &row : bySenderRows(options.bySender)) rows.push_back(std::move(row));
  return rows;
}

CompareStatus compareCaptures(const CommonOptions &options, const CompareOptions &compare, const Operands &operands) {
  const document::Printer printer(compare.format, compare::printComparisonText);
  if (compare.reports && !compare.againstPath && !compare.againstParameters) {
    complain("--reports compares the host calls of two plug-ins: name side B with --against or --against-param");
    return CompareStatus::trouble;
  }
  const bool againstLive = !compare.againstPath && !compare.againstParameters;

  CaptureSequence captures;
  if (captures.open(operands) != ExitStatus::ok) return CompareStatus::trouble;
  const std::string sourceName = captures.sourceName();

  // Both sessions are made before the host gets its users and rooms: each
  // starts the stand-in host afresh.
  Side a;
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

  const Scene scene = makeScene(compare.senders, b ? b->parameters : a.parameters);

  File differingFile;
  std::unique_ptr<capture::Writer> differing;
  if (!compare.writeCapturePath.empty()) {
    differingFile = openOutput(compare.writeCapturePath, OutputKind::capture);
    if (!differingFile) return CompareStatus::trouble;
    differing = std::make_unique<capture::Writer>(differingFile.get());
    (void)differing->writeHeader();  // a failure is named by the output, and stops the command
    markRecordEnd(differingFile.get(), false);
  }

  File page;
  if (!compare.htmlPath.empty()) {
    page = openOutput(compare.htmlPath, OutputKind::page);
    if (!page) return CompareStatus::trouble;
  }

  bool complained = false;
  for (Side *side : {&a, b.get()}) {
    if (side == nullptr) continue;
    for (const auto &[key, value] : side->parameters) side->session.addParameter(key, value);
    side->session.listen();
    side->session.start();
    complained =
        warnOfStartupComplaints(side->session, side == &a ? "side A's plug-in" : "side B's plug-in") || complained;
  }
  // A side that did not take its parameters is not the side asked for:
  // whatever the comparison found would be a false answer.
  if (complained) {
    for (Side *side : {&a, b.get()}) {
      if (side == nullptr) continue;
      side->session.listen();
      side->session.stop();
    }
    complain("a side complained at start-up: nothing compared");
    return CompareStatus::trouble;
  }

  SenderTable senders;
  Comparison comparison(a, b.get(), scene, compare.reports, differing.get(),
                        compare.bySender.bySender ? &senders : nullptr);
  // A side that ends the process is named, with the message it was
  // screening and that side's own parameters, so that run reproduces it.
  Scene sceneOfA = scene;
  sceneOfA.parameterLines.clear();
  for (const auto &[key, value] : a.parameters) sceneOfA.parameterLines.push_back(scenarioParamLine(key, value));
  const std::array<const Scene *, 2> deathScenes{&sceneOfA, &scene};
  const deathwatch::Watch watch(
      [](const deathwatch::Screening &screening, const void *context) {
        const auto &scenes = *static_cast<const std::array<const Scene *, 2> *>(context);
        const bool sideA = std::string_view(screening.side).starts_with("side A");
        return reproducerLines(*scenes[sideA ? 0 : 1], screening.prefix, screening.message, screening.size,
                               screening.offset);
      },
      &deathScenes);
  bool noVerdicts = false;
  ProgressMeter progress(compare.showProgress, captures.totalBytes(), ProgressWords{"message", "messages", {}, {}});
  const auto began = std::chrono::steady_clock::now();
  uint32_t fileVersion = 0;
  captures.forEachCapture([&](capture::Reader &reader) {
    const capture::ReadStatus status = comparison.compareAll(reader, progress, noVerdicts);
    fileVersion = reader.fileVersion();
    return status;
  });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  progress.finish();
  for (Side *side : {&a, b.get()}) {
    if (side == nullptr) continue;
    side->session.listen();
    side->session.stop();
  }
  if (compare.bySender.bySender && fileVersion == 1) {
    complain(sourceName + " is a version 1 capture, which names no sender: --by-sender needs a version 2 capture");
    return CompareStatus::trouble;
  }
  if (noVerdicts || (againstLive && fileVersion == 1)) {
    complain(sourceName +
             " is a version 1 capture, which records no live verdicts: name side B with --against PATH or "
             "--against-param KEY VALUE");
    return CompareStatus::trouble;
  }

  const bool stopped = stopRequested();
  const std::string &failure = captures.failure();
  compare::Naming naming;
  naming.capture = sourceName;
  naming.aPath = a.path;
  naming.aParameters = a.parameters;
  naming.bRecorded = !b;
  if (b) {
    naming.bPath = b->path;
    naming.bParameters = b->parameters;
  }
  naming.sendersRecorded = scene.sendersFromRecords && fileVersion == capture_format::version2;
  naming.senderLine = scene.senderLine;
  document::Value document = compare::describeComparison(
      naming, comparison.totals(), comparison.differences(), !stopped && failure.empty(), captures.bytesBefore(),
      elapsed.count(), stopped || failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{failure});
  if (compare.bySender.bySender) document.add(key::senders, senders.describe(compare.bySender.top, false, true));
  printer.print(document);
  if (page) html::writePage(page.get(), document);
  const bool pageWritten = closeOutput(page);
  const bool differingWritten = closeOutput(differingFile);
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  if (stopped) {
    // Cut short: the totals cover the messages compared before.
    // A JSON document stays one document; the note goes to standard error then.
    std::fprintf(printer.noteStream(), "%s after %llu messages\n", stopNote().c_str(),
                 wide(comparison.totals().messages));
    return CompareStatus::trouble;
  }
  // Totals that did not reach standard output are trouble, not an answer.
  const bool resultsWritten = flushResults();
  if (!failure.empty()) {
    complain(failure);
    return CompareStatus::trouble;
  }
  if (!resultsWritten || !differingWritten || !logWritten || !pageWritten) return CompareStatus::trouble;
  return comparison.totals().different() == 0 ? CompareStatus::same : CompareStatus::differ;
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
