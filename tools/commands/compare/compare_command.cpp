// msgsieve-host compare: every message of a capture goes to side A and then
// to side B, each from the same bytes and each with its own storage; then
// the totals, and the messages the two sides treat differently, by kind,
// each kind with its first few messages as scenario lines that reproduce
// them.
#include "compare_command.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "capture_writer.h"
#include "cli.h"
#include "differences.h"
#include "engine.h"
#include "printing.h"
#include "scenario.h"
#include "senders.h"
#include "sides.h"
#include "summary.h"

namespace hosttool {
namespace {

using compare::Comparison;
using compare::Scene;
using compare::Side;

// The compare options of the command line.
struct CompareOptions {
  std::optional<std::string> againstPath;
  std::optional<Parameters> againstParameters;
  bool reports = false;
  OutputFormat format = OutputFormat::text;
  std::string writeCapturePath;
  SenderOptions senders;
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
  return {
      {&againstOption,
       [&options](const GivenOption &given) {
         if (given.value.empty()) {
           complain("--against needs a path; it is empty");
           return false;
         }
         options.againstPath = given.value;
         return true;
       }},
      parametersRow(againstParamOption, options.againstParameters),
      flagRow(reportsOption, options.reports),
      formatRow(options.format),
      writeCaptureRow(options.writeCapturePath, "write the messages that differ to FILE as a capture"),
      senderRow(options.senders),
      roomRow(options.senders),
  };
}

// The one sender of the command line, when the capture does not say who
// sent each message.
Scene makeScene(const SenderOptions &senders) {
  Scene scene;
  scene.sendersFromRecords = !senders.named;
  scene.roomsFromRecords = scene.sendersFromRecords && senders.rooms.empty();
  const CommandLineSender sender = makeCommandLineSender(senders);
  if (sender.record == nullptr) return scene;
  const standin::UserSpec &details = sender.details;
  scene.sender = sender.record;
  scene.senderName = details.name;
  scene.senderLine = compare::scenarioUserLine(details.name, details.operatorBits, details.rank, details.roomId,
                                               details.loggedOn, details.userId);
  scene.details = capture::detailsOf(scene.sender, details.rank, sender.room, 0, capture_format::liveVerdictUnknown);
  return scene;
}

CompareStatus compareCaptures(const CommonOptions &options, const CompareOptions &compare, const Operands &operands) {
  const std::string &capturePath = operands[0];
  const bool fromStdin = capturePath == "-";
  const std::string sourceName = fromStdin ? "<stdin>" : capturePath;
  if (compare.reports && !compare.againstPath && !compare.againstParameters) {
    complain("--reports compares the host calls of two plug-ins: name side B with --against or --against-param");
    return CompareStatus::trouble;
  }
  const bool againstLive = !compare.againstPath && !compare.againstParameters;

  File input(fromStdin ? stdin : std::fopen(capturePath.c_str(), "rb"));
  if (!input) {
    complain("cannot open " + capturePath + ": " + std::strerror(errno));
    return CompareStatus::trouble;
  }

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

  const Scene scene = makeScene(compare.senders);

  File differingFile;
  std::unique_ptr<capture::Writer> differing;
  if (!compare.writeCapturePath.empty()) {
    differingFile = openOutput(compare.writeCapturePath);
    if (!differingFile) return CompareStatus::trouble;
    differing = std::make_unique<capture::Writer>(differingFile.get());
    (void)differing->writeHeader();  // a failure is named by the output, and stops the command
  }

  for (Side *side : {&a, b.get()}) {
    if (side == nullptr) continue;
    for (const auto &[key, value] : side->parameters) side->session.addParameter(key, value);
    side->session.listen();
    side->session.start();
  }

  capture::Reader reader(input.get());
  Comparison comparison(a, b.get(), scene, compare.reports, differing.get());
  bool noVerdicts = false;
  const auto began = std::chrono::steady_clock::now();
  const capture::ReadStatus status = comparison.compareAll(reader, noVerdicts);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  for (Side *side : {&a, b.get()}) {
    if (side == nullptr) continue;
    side->session.listen();
    side->session.stop();
  }
  if (noVerdicts || (againstLive && reader.fileVersion() == 1)) {
    complain(sourceName +
             " is a version 1 capture, which records no live verdicts: name side B with --against PATH or "
             "--against-param KEY VALUE");
    return CompareStatus::trouble;
  }

  const bool stopped = stopRequested();
  const std::string failure = captureReadFailure(reader, status, sourceName);
  compare::Naming naming;
  naming.capture = sourceName;
  naming.aPath = a.path;
  naming.aParameters = a.parameters;
  naming.bRecorded = !b;
  if (b) {
    naming.bPath = b->path;
    naming.bParameters = b->parameters;
  }
  naming.sendersRecorded = scene.sendersFromRecords && reader.fileVersion() == capture_format::version2;
  naming.senderLine = scene.senderLine;
  compare::printComparison(
      compare::describeComparison(naming, comparison.totals(), comparison.differences(), !stopped && failure.empty(),
                                  reader.bytesRead(), elapsed.count()),
      compare.format);
  const bool differingWritten = closeOutput(differingFile);
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  if (stopped) {
    // Cut short: the totals cover the messages compared before.
    // A JSON document stays one document; the note goes to standard error then.
    std::fprintf(compare.format == OutputFormat::json ? stderr : stdout, "%s after %llu messages\n", stopNote().c_str(),
                 wide(comparison.totals().messages));
    return CompareStatus::trouble;
  }
  std::fflush(stdout);
  if (!failure.empty()) {
    complain(failure);
    return CompareStatus::trouble;
  }
  if (!differingWritten || !logWritten) return CompareStatus::trouble;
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
