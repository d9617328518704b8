/*
 * Screens captures with side A and with one side B for each value of a chosen setting, and counts
 * for each value the messages whose verdict differs from side A's. sweepCaptures has the
 * supervisor run sweepInWorker, which loads and starts the sides, passes each record through all
 * of them, prints the summary and only then stops them. The counts build up in an account the
 * supervisor can read too, so that they can still be printed when a side ends the worker. Sides
 * are numbered alike throughout: side A is 0, and the value at index i belongs to side i + 1.
 */
#include "sweep.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "complain.h"
#include "differences.h"
#include "document.h"
#include "document_keys.h"
#include "outputs.h"
#include "plugin_opening.h"
#include "printing.h"
#include "progress.h"
#include "scenario_lines.h"
#include "sender_table.h"
#include "sides.h"
#include "stop.h"
#include "summary.h"
#include "supervisor.h"

namespace hosttool::compare {
namespace {

using document::Value;

// A sender the sweep counts as affected: the recorded user id, or one key
// for the one sender (or nobody) of the command line.
constexpr uint64_t commandLineSender = uint64_t{1} << 32U;

// What one value changed against side A.
struct SweepRow {
  std::string value;
  uint64_t different = 0;
  // Indexed by VerdictChange. A differing message adds one here and one to different, so the
  // entries sum to different.
  std::array<uint64_t, verdictChanges> changes{};
  // A set, so that a sender with many differing messages counts once; only its size reaches the
  // document.
  std::set<uint64_t> senders;  // those with a message this value treats otherwise
};

// Copied out rather than read through a cast pointer, since a message may lie at any address. The
// message must have at least four bytes.
uint32_t typeOf(const unsigned char *bytes) {
  uint32_t type = 0;
  std::memcpy(&type, bytes, sizeof type);
  return type;
}

// Names a side both to the supervisor and in the startup complaints, so that the two agree: limit
// and 5 give "side B's plug-in (limit 5)".
std::string sideName(const std::string &key, const std::string &value) {
  return "side B's plug-in (" + key + " " + value + ")";
}

// The inputs describe side A alone, as the side Bs follow from the key and the rows. The total
// holds only the messages, because what is the same or different depends on the value.
Value describeSweep(const std::string &capture, const Side &a, const Scene &scene, bool sendersRecorded,
                    const std::string &key, const std::vector<SweepRow> &rows, uint64_t messages, bool complete,
                    uint64_t bytes, double seconds, const std::vector<std::string> &errors) {
  Value files = Value::list();
  files.push(Value::text(capture));
  Value parameters = Value::list();
  for (const auto &[name, value] : a.parameters) {
    Value pair = Value::list();
    pair.push(Value::text(name));
    pair.push(Value::text(value));
    parameters.push(std::move(pair));
  }
  Value inputs =
      Value::object()
          .with(key::files, std::move(files))
          .with(key::sideA,
                Value::object().with(key::plugin, Value::text(a.path)).with(key::parameters, std::move(parameters)))
          .with(key::sender, sendersRecorded            ? Value::text("recorded")
                             : scene.senderLine.empty() ? Value()
                                                        : Value::text(scene.senderLine));
  Value list = Value::list();
  for (const SweepRow &row : rows) {
    // The rows keep the order in which the values were given. The changes are picked by
    // enumerator, so the document does not depend on the order of VerdictChange.
    list.push(
        Value::object()
            .with("value", Value::text(row.value))
            .with(key::different, Value::count(row.different))
            .with(key::newlyRefused, Value::count(row.changes[static_cast<size_t>(VerdictChange::newlyRefused)]))
            .with(key::newlyPassed, Value::count(row.changes[static_cast<size_t>(VerdictChange::newlyPassed)]))
            .with(key::reasonChanged, Value::count(row.changes[static_cast<size_t>(VerdictChange::reasonChanged)]))
            .with(key::otherChange, Value::count(row.changes[static_cast<size_t>(VerdictChange::other)]))
            .with(key::senders, Value::count(row.senders.size())));
  }
  Value errorList = Value::list();
  for (const std::string &error : errors) errorList.push(Value::text(error));
  return Value::object()
      .with(key::version, Value::count(key::documentVersion))
      .with(key::command, Value::text("compare"))
      .with(key::inputs, std::move(inputs))
      .with(key::total, Value::object().with(key::messages, Value::count(messages)))
      .with("sweep", Value::object().with("key", Value::text(key)).with("rows", std::move(list)))
      .with(key::complete, Value::flag(complete))
      .with(key::bytes, Value::count(bytes))
      .with(key::seconds, Value::seconds(seconds))
      .with(key::errors, std::move(errorList));
}

void printSweepText(const Value &document) {
  const Value &sweep = document["sweep"];
  printSide("A", document[key::inputs][key::sideA]);
  std::printf("B: side A's parameters with %s set to each value below\n", sweep["key"].textValue().c_str());
  std::printf("messages %llu\n", wide(document[key::total][key::messages].countValue()));
  // The column widths are repeated in the format of the rows below and must be changed in both. A
  // value longer than 16 characters is not cut; it pushes the rest of its row to the right.
  std::printf("%-16s %10s %14s %13s %15s %6s %8s\n", sweep["key"].textValue().c_str(), "different", "newly refused",
              "newly passed", "reason changed", "other", "senders");
  for (const Value &row : sweep["rows"].items()) {
    std::printf("%-16s %10llu %14llu %13llu %15llu %6llu %8llu\n", row["value"].textValue().c_str(),
                wide(row[key::different].countValue()), wide(row[key::newlyRefused].countValue()),
                wide(row[key::newlyPassed].countValue()), wide(row[key::reasonChanged].countValue()),
                wide(row[key::otherChange].countValue()), wide(row[key::senders].countValue()));
  }
}

// What the sweep has found, on the shared heap, so that the supervisor can
// print it and name the message at hand when a side ends the worker.
class SweepAccount final : public supervision::Account {
 public:
  SweepAccount(std::vector<std::string> captures, OutputFormat format)
      : printer(format, printSweepText), order(std::move(captures)) {}

  uint64_t position() const override { return supervision::note.offset; }

  // Empty when no message is noted, or when the side or the capture is out of range. Each side has
  // its own scene because the parameter lines differ, so the text shows the settings of the side
  // that had the message.
  std::string recordAtHand(int side) const override {
    const supervision::Note &note = supervision::note;
    if (note.message == nullptr || side < 0 || static_cast<size_t>(side) >= scenes.size() || input >= order.size())
      return {};
    return supervision::capturedRecordText(order, input, note.offset, note.prefix, note.message, note.size,
                                           *scenes[static_cast<size_t>(side)]);
  }

  // During startup nothing has been compared, and before the worker sets a there is nothing to
  // describe, so both print nothing. Otherwise the summary is marked incomplete, with the note as
  // its only error.
  void printSoFar(const std::string &note) override {
    if (supervision::note.phase == supervision::Phase::startingUp || a == nullptr) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    // The captures already read, plus the place of the message at hand in the current one: 1000
    // bytes before and an offset of 240 give 1240.
    const uint64_t bytes = bytesBefore + (supervision::note.message != nullptr ? supervision::note.offset : 0);
    // The message at hand is not through every side.
    const uint64_t compared = messages > 0 && supervision::note.side != supervision::noSide ? messages - 1 : messages;
    // The worker raises messages before side A screens, so with the 41st message still noted on a
    // side, 40 are reported.
    print(compared, false, bytes, elapsed.count(), {note});
  }

  // Shared by the worker's normal end and printSoFar. Both a and scene must be set, as they are
  // dereferenced here.
  void print(uint64_t compared, bool complete, uint64_t bytes, double seconds, const std::vector<std::string> &errors) {
    Value document =
        describeSweep(capture, *a, *scene, sendersRecorded, key, rows, compared, complete, bytes, seconds, errors);
    // Added only when there are complaints, so a document without the key had none.
    if (!complaints.empty()) document.add("startup_complaints", keptGoingDocument(complaints));
    printSummary(printer, page, document, complaints);
  }

  const document::Printer printer;
  // --html: opened before the worker began, so that the supervisor's copy
  // writes it when a side ends the worker before the summary.
  std::FILE *page = nullptr;
  const std::vector<std::string> order;
  std::vector<std::unique_ptr<Scene>> scenes;  // side A's, then each side B's
  std::string capture;
  std::string key;
  // Borrowed from sweepInWorker, as is scene; null until the account is filled in, which
  // printSoFar checks.
  const Side *a = nullptr;
  const Scene *scene = nullptr;
  bool sendersRecorded = false;
  std::vector<SweepRow> rows;
  // Counts the message at hand as well, from before side A gets it.
  uint64_t messages = 0;
  std::vector<StartupComplaint> complaints;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  uint64_t bytesBefore = 0;
  // The index in order of the capture being read, by which recordAtHand finds its name.
  size_t input = 0;
};

// Returns 0 when no value changed a verdict, 1 when one did, and 2 for trouble. Trouble wins: a
// run that was stopped, or whose output failed, returns 2 even if differences were counted.
int sweepInWorker(const CommonOptions &options, const SweepOptions &sweep, CaptureSequence &captures, std::FILE *page) {
  using supervision::note;
  using supervision::Phase;
  constexpr int same = 0;
  constexpr int differ = 1;
  constexpr int trouble = 2;
  const SweepRequest &request = sweep.request;
  const auto sideA = std::make_unique<Side>();
  Side &a = *sideA;
  a.path = options.pluginPath;
  a.parameters = options.parameters;
  File logFile;
  if (!openSession(options, a.session, logFile)) return trouble;
  // Held by pointer because a Side cannot be copied or moved (its PrivateCopy cannot), and so that
  // the addresses kept in sides stay good.
  std::vector<std::unique_ptr<Side>> bs;
  for (const std::string &value : request.values) {
    auto &b = bs.emplace_back(std::make_unique<Side>());
    // The same path as side A's, so loadSideB uses the same load with a storage of its own rather
    // than a private copy of the file.
    b->path = a.path;
    b->parameters = withSetting(a.parameters, request.key, value);
    std::string error;
    if (!loadSideB(*b, a, error)) {
      complain("cannot load plug-in " + b->path + ": " + error);
      return trouble;
    }
  }
  const auto scene = std::make_unique<Scene>(makeScene(sweep.senders, a.parameters));
  auto *const account = new SweepAccount(captures.order(), sweep.format);  // never freed: the supervisor reads it
  account->page = page;
  const supervision::NotedAccount noted(account);
  // Makes one scene for each side, in side order. After side A's scene next is 0 and picks the
  // first side B; with two values, next is 2 after the third scene, which is past the end and
  // stops the loop.
  for (const Side *side = &a; side != nullptr;) {
    auto &kept = account->scenes.emplace_back(std::make_unique<Scene>(*scene));
    // The copied scene was made with side A's parameters, so its lines are replaced by this side's
    // own.
    kept->parameterLines.clear();
    for (const auto &[key, value] : side->parameters) kept->parameterLines.push_back(scenarioParamLine(key, value));
    const size_t next = account->scenes.size() - 1;
    side = next < bs.size() ? bs[next].get() : nullptr;
  }
  account->capture = captures.sourceName();
  account->key = request.key;
  account->a = &a;
  account->scene = scene.get();
  account->sendersRecorded = scene->sendersFromRecords;
  // One row for each value, in the order of bs: the screening loop relies on bs[index] and
  // rows[index] belonging together.
  for (const std::string &value : request.values) account->rows.push_back(SweepRow{value, 0, {}, {}});

  // A side's position here is the number noted for the supervisor, so it must match the order of
  // the names in sweepCaptures.
  std::vector<Side *> sides{&a};
  for (auto &b : bs) sides.push_back(b.get());
  // Each side is noted while it stops, so that the supervisor can tell which one ended the worker.
  // As before start and screen, listen comes first, so that each call into a side follows its own
  // session's listen.
  const auto stopSides = [&] {
    note.phase = Phase::shuttingDown;
    for (size_t index = 0; index < sides.size(); ++index) {
      supervision::noteSide(static_cast<int8_t>(index));
      sides[index]->session.listen();
      sides[index]->session.stop();
      supervision::noteScreened();
    }
    note.phase = Phase::idle;
  };
  note.phase = Phase::startingUp;
  for (size_t index = 0; index < sides.size(); ++index) {
    Side &side = *sides[index];
    // A side gets all its parameters before it starts.
    for (const auto &[key, value] : side.parameters) side.session.addParameter(key, value);
    side.session.listen();
    supervision::noteSide(static_cast<int8_t>(index));
    side.session.start();
    supervision::noteScreened();
    // Complaints are gathered from all the sides before deciding whether to go on, so that one run
    // shows them all. Side index 1 belongs to value 0, hence the index - 1.
    collectStartupComplaints(side.session,
                             index == 0 ? "side A's plug-in" : sideName(request.key, request.values[index - 1]),
                             account->complaints);
  }
  if (stopsForStartupComplaints(account->complaints, sweep.supervision.keepGoing, "nothing compared")) {
    // All the sides have been started by now, so they are stopped before leaving.
    stopSides();
    return trouble;
  }

  RecordedSender recorded;
  std::vector<SweepRow> &rows = account->rows;
  ProgressMeter progress(sweep.showProgress, captures.totalBytes(), ProgressWords{"message", "messages", {}, {}});
  // Set again here, so that the time reported leaves out loading and starting the sides.
  account->began = std::chrono::steady_clock::now();
  note.phase = Phase::screening;
  captures.forEachCapture([&](capture::Reader &reader) {
    account->bytesBefore = captures.bytesBefore();
    const capture::ReadStatus status = reader.forEachRecord([&] {
      if (reader.shrank()) return false;
      // Asked for each capture, since one in the sequence may carry details and another may not;
      // without them the scene's sender is used.
      const bool fromRecords = scene->sendersFromRecords && reader.hasDetails();
      UserRecord *sender = scene->sender;
      // Stays as it is when the sender comes from the command line, or when the record says no
      // sender was present; all such messages count as one sender.
      uint64_t senderKey = commandLineSender;
      if (fromRecords) {
        const capture::RecordDetails details = reader.details();
        sender = recorded.take(details, scene->roomsFromRecords);
        if (details.senderPresent) senderKey = details.userId;
      }
      // Raised before the first side screens; printSoFar takes the message off again if a side
      // does not come back.
      ++account->messages;
      const unsigned char *const message = reader.bytes();
      const size_t size = reader.size();
      a.session.listen();
      // Noted before the call, so that the supervisor has the message and side 0 if the call ends
      // the worker. For the side Bs only the side number changes, as the record stays the same.
      supervision::noteRecord(0, message, size, reader.prefix(), reader.recordOffset());
      const ScreenResult resultA = a.session.screen(sender, asRecord(a.copy.hold(message, size)));
      for (size_t index = 0; index < bs.size(); ++index) {
        Side &b = *bs[index];
        b.session.listen();
        supervision::noteSide(static_cast<int8_t>(index + 1));
        const ScreenResult resultB = b.session.screen(sender, asRecord(b.copy.hold(message, size)));
        // Side A's result is held and compared with each side B's, so side A screens a message
        // once however many values there are.
        if (sameVerdict(resultA, resultB)) [[likely]]
          continue;
        SweepRow &row = rows[index];
        ++row.different;
        // The type is read from the capture's bytes, not from a side's copy, which the plug-in may
        // have written into. The host calls are not compared in a sweep, hence the false.
        ++row.changes[static_cast<size_t>(
            changeOf(KindKey{typeOf(message), outcomeOf(resultA), outcomeOf(resultB), false}))];
        row.senders.insert(senderKey);
      }
      supervision::noteScreened();
      progress.update(account->messages, reader.bytesRead());
      // Asked only after every side has had the message, so a stop does not leave one counted for
      // some values and not for others.
      return !stopRequested();
    });
    ++account->input;
    return status;
  });
  // The count has moved past the last capture read, so it steps back to name that one: after three
  // captures 3 becomes 2. With none read it stays 0.
  if (account->input > 0) --account->input;
  note.phase = Phase::idle;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - account->began;
  progress.finish();

  // Read once, so that the summary, the note and the exit status agree even if a stop is requested
  // in between.
  const bool stopped = stopRequested();
  const std::string &failure = captures.failure();
  // A failure is listed as an error only when the run was not stopped; either one makes the
  // summary incomplete.
  account->print(account->messages, !stopped && failure.empty(), captures.bytesBefore(), elapsed.count(),
                 stopped || failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{failure});
  if (stopped) {
    std::fprintf(account->printer.noteStream(), "%s after %llu messages\n", stopNote().c_str(),
                 wide(account->messages));
  }
  const bool resultsWritten = flushResults();
  // Set after the results are flushed and before the sides stop, so that the supervisor knows the
  // summary is out if a side ends the worker while stopping.
  note.summaryPrinted = true;
  stopSides();
  // The log is detached and closed only after the sides have stopped, since they may still log
  // while they do.
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  if (stopped) return trouble;
  if (!failure.empty()) {
    complain(failure);
    return trouble;
  }
  // Without a page there is nothing to fail. The stream's error flag stays set, so this also finds
  // a write that failed earlier.
  const bool pageWritten = page == nullptr || std::ferror(page) == 0;
  if (!resultsWritten || !logWritten || !pageWritten) return trouble;
  for (const SweepRow &row : rows) {
    if (row.different != 0) return differ;
  }
  return same;
}

}  // namespace

// Splits the list at its commas: "5,10,20" gives three values in that order. A bad name or list is
// complained about here, and the caller gets nullopt.
std::optional<std::vector<std::string>> sweepValues(const std::string &key, const std::string &list) {
  if (key.empty()) {
    complain("--sweep needs a setting's name; it is empty");
    return std::nullopt;
  }
  std::string named = "--sweep ";
  named.append(key).append(" '").append(list).append("': ");
  std::vector<std::string> values;
  size_t begin = 0;
  while (true) {
    const size_t end = list.find(',', begin);
    // For "5,10" the first turn takes "5" and moves begin to 2; the second finds no comma and
    // takes the rest.
    std::string value = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Catches an empty list, two commas in a row and a comma at either end. After a trailing comma
    // begin equals the list's length, where substr still gives an empty text.
    if (value.empty()) {
      complain(named + "a value is empty (values are separated by commas)");
      return std::nullopt;
    }
    // Values are compared as text, so "5" and "05" count as two different ones.
    for (const std::string &earlier : values) {
      if (earlier == value) {
        complain(named.append(value).append(" is given twice"));
        return std::nullopt;
      }
    }
    values.push_back(std::move(value));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return values;
}

// Drops every entry with that name and adds the new one at the end: limit 5, mode strict with
// limit set to 9 gives mode strict, limit 9. A setting that side A lacks is simply added.
Parameters withSetting(const Parameters &parameters, const std::string &key, const std::string &value) {
  Parameters result;
  for (const auto &parameter : parameters) {
    if (parameter.first != key) result.push_back(parameter);
  }
  result.emplace_back(key, value);
  return result;
}

int sweepCaptures(const CommonOptions &options, const SweepOptions &sweep, CaptureSequence &captures, std::FILE *page) {
  // Side A first and then the values in order, matching the numbers the worker notes.
  std::vector<std::string> sideNames{"side A's plug-in"};
  for (const std::string &value : sweep.request.values) sideNames.push_back(sideName(sweep.request.key, value));
  return supervision::supervise(sweep.supervision.settings, sideNames,
                                [&] { return sweepInWorker(options, sweep, captures, page); });
}

}  // namespace hosttool::compare
