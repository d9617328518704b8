// msgsieve-host replay: a capture screened message by message, then a summary.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "capture_reader.h"
#include "cli.h"
#include "scenario.h"

namespace hosttool {
namespace {

// Beyond these the rest is lumped together, so that a capture of garbage
// cannot make the summary grow without bound.
constexpr size_t maxTypeRows = 1024;
constexpr size_t maxReasonRows = 64;
constexpr std::string_view otherReasons = "(other reasons)";

struct Counts {
  static constexpr size_t dispositionCount = 3;
  // Indexed by Disposition, so that counting a message is one increment.
  uint64_t byDisposition[dispositionCount] = {};
  std::map<std::string, uint64_t, std::less<>> refusedBy;

  uint64_t of(Disposition disposition) const { return byDisposition[static_cast<size_t>(disposition)]; }
  uint64_t messages() const { return byDisposition[0] + byDisposition[1] + byDisposition[2]; }

  void add(const ScreenResult &verdict) {
    ++byDisposition[static_cast<size_t>(verdict.disposition)];
    if (verdict.disposition == Disposition::refused) addReason(verdict.reason);
  }

  // Apart, so that counting a passed message has nothing to set up.
  [[gnu::noinline]] void addReason(std::string_view reason) {
    auto found = refusedBy.find(reason);
    if (found == refusedBy.end()) {
      const bool room = refusedBy.size() < maxReasonRows;
      found = refusedBy.emplace(room ? reason : otherReasons, 0).first;
    }
    ++found->second;
  }

  void addDispositions(const Counts &other) {
    for (size_t kind = 0; kind < dispositionCount; ++kind) byDisposition[kind] += other.byDisposition[kind];
  }
};
static_assert(static_cast<size_t>(Disposition::dropped) < Counts::dispositionCount, "every disposition has its count");

struct Summary {
  std::map<uint32_t, Counts> byType;
  Counts otherTypes;

  void add(uint32_t type, const ScreenResult &verdict) { rowOf(type).add(verdict); }

  // Where each type's row is, in an open-addressed table in front of the
  // map, so that finding a message's row costs a hash and a compare. A tree
  // of the few dozen types of a capture takes a handful of mispredicted steps
  // instead: the pass-through replay of the bench mix ran 2.9 times slower
  // with the map alone, and 2.2 times with an unordered_map (see
  // bench/README.md). Rows never move, so the table can point at them; past
  // half full, a new type is looked up in the map each time.
  struct Slot {
    uint32_t type = 0;
    Counts *row = nullptr;  // null: the slot is free
  };
  static constexpr size_t slotBits = 12;
  static constexpr size_t slotCount = size_t{1} << slotBits;
  std::vector<Slot> slots = std::vector<Slot>(slotCount);
  size_t usedSlots = 0;

  Counts &rowOf(uint32_t type) {
    size_t index = static_cast<size_t>((uint64_t{type} * 0x9E3779B97F4A7C15U) >> (64U - slotBits));
    for (; slots[index].row != nullptr; index = (index + 1) & (slotCount - 1)) {
      if (slots[index].type == type) [[likely]]
        return *slots[index].row;
    }
    return firstRowOf(type, slots[index]);
  }

  // Apart, so that the common case stays small: a type not in the table yet.
  [[gnu::noinline]] Counts &firstRowOf(uint32_t type, Slot &freeSlot) {
    auto found = byType.find(type);
    if (found == byType.end() && byType.size() < maxTypeRows) found = byType.emplace(type, Counts{}).first;
    Counts &row = found != byType.end() ? found->second : otherTypes;
    if (usedSlots < slotCount / 2) {
      freeSlot = Slot{type, &row};
      ++usedSlots;
    }
    return row;
  }

  // The sum of the rows, without their reasons.
  Counts total() const {
    Counts sum;
    for (const auto &[type, counts] : byType) sum.addDispositions(counts);
    sum.addDispositions(otherTypes);
    return sum;
  }
};

unsigned long long wide(uint64_t value) { return static_cast<unsigned long long>(value); }

void printRow(const std::string &label, const Counts &counts) {
  std::printf("%-12s %12llu %12llu %12llu %12llu\n", label.c_str(), wide(counts.messages()),
              wide(counts.of(Disposition::passed)), wide(counts.of(Disposition::refused)),
              wide(counts.of(Disposition::dropped)));
  for (const auto &[reason, count] : counts.refusedBy) {
    std::printf("    %-*s %12llu\n", 12 + 13 + 13 - 4, scenario::escaped(reason).c_str(), wide(count));
  }
}

void printSummary(const Summary &summary, uint64_t bytes, double seconds) {
  std::printf("%-12s %12s %12s %12s %12s\n", "type", "messages", "passed", "refused", "dropped");
  for (const auto &[type, counts] : summary.byType) printRow(scenario::typeName(type), counts);
  if (summary.otherTypes.messages() != 0) printRow("(other)", summary.otherTypes);
  const Counts total = summary.total();
  printRow("total", total);
  const double rate = seconds > 0 ? static_cast<double>(total.messages()) / seconds : 0.0;
  std::printf("%llu messages (%llu bytes) in %.3f s: %.0f messages per second\n", wide(total.messages()), wide(bytes),
              seconds, rate);
}

class Progress {
 public:
  Progress(std::FILE *capture, bool shown) : shown_(shown) {
    struct stat status {};
    if (shown_ && fstat(fileno(capture), &status) == 0 && S_ISREG(status.st_mode)) {
      totalBytes_ = static_cast<uint64_t>(status.st_size);
    }
  }

  bool shown() const { return shown_; }

  void update(uint64_t messages, uint64_t bytes) {
    if (messages % 4096 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    if (totalBytes_ > 0) {
      std::fprintf(stderr, "\r%llu messages, %llu of %llu MB (%llu%%)", wide(messages), wide(bytes >> 20U),
                   wide(totalBytes_ >> 20U), wide(bytes * 100 / totalBytes_));
    } else {
      std::fprintf(stderr, "\r%llu messages, %llu MB", wide(messages), wide(bytes >> 20U));
    }
    std::fflush(stderr);
    drawn_ = true;
  }

  void clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  bool drawn_ = false;
  uint64_t totalBytes_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The sender and rooms of the command line, in the scenario's own words.
bool parseDescription(const std::string &keyword, const std::string &details, scenario::Command &command) {
  std::string error;
  if (!scenario::parseLine(keyword + " " + details, command, error) || command.kind == scenario::CommandKind::blank) {
    complain("--" + std::string(keyword == "user" ? "sender" : "room") + " '" + scenario::escaped(details) +
             "': " + (error.empty() ? "empty" : error));
    return false;
  }
  return true;
}

// The sender of a version 2 record, in one stand-in user record that each
// record rewrites, so that a replay allocates nothing per message.
class RecordedSender {
 public:
  RecordedSender() : user_(standin::createUser(standin::UserSpec{})) {}

  // The record's sender (null when the host had none), with its room when
  // withRoom.
  UserRecord *take(const capture::RecordDetails &details, bool withRoom) {
    if (!details.senderPresent) return nullptr;
    standin::setUser(user_, details.userId, details.operatorBits, details.loggedOn, details.roomId, details.rank,
                     details.name);
    if (withRoom) standin::setRoomFound(details.roomId, details.roomFound, details.propCount);
    return user_;
  }

 private:
  UserRecord *user_;
};

// What went wrong when the reading ended with status, or nothing when the
// capture ended cleanly.
std::string readFailure(const capture::Reader &reader, capture::ReadStatus status, const std::string &sourceName) {
  const std::string offset = std::to_string(reader.recordOffset());
  const uint64_t present = reader.bytesRead() - reader.recordOffset();
  switch (status) {
    case capture::ReadStatus::record:
    case capture::ReadStatus::end:
      return {};
    case capture::ReadStatus::truncated:
      if (reader.fileVersion() == 0) {
        return sourceName + ": the capture ends inside its " + std::to_string(capture_format::fileHeaderSize) +
               "-byte file header (only " + std::to_string(present) + " bytes are there)";
      }
      return sourceName + ": the capture ends inside the record at byte offset " + offset + " (" +
             (present < reader.recordHeadSize()
                  ? "only " + std::to_string(present) + " bytes of its " + std::to_string(reader.recordHeadSize()) +
                        (reader.fileVersion() == 1 ? "-byte header" : "-byte prefix and header") + " are there"
                  : std::to_string(present) + " of its " +
                        std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) +
                        " bytes are there") +
             ")";
    case capture::ReadStatus::oversized:
      return sourceName + ": the record at byte offset " + offset + " claims a payload of " +
             std::to_string(reader.claimedLength()) + " bytes, more than the " +
             std::to_string(capture::maxPayloadLength) + " this host holds";
    case capture::ReadStatus::unsupported:
      if (reader.otherByteOrder()) {
        return sourceName + ": the capture was written on a host of another byte order, which msgsieve-host " +
               "does not read";
      }
      return sourceName + ": a version " + std::to_string(reader.fileVersion()) +
             " capture, which msgsieve-host does not read (it reads versions 1 and 2)";
    case capture::ReadStatus::outOfMemory:
      return sourceName + ": out of memory for the record at byte offset " + offset + " (" +
             std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) + " bytes)";
    case capture::ReadStatus::readError:
      return "cannot read " + sourceName + " at byte offset " + std::to_string(reader.bytesRead()) + ": " +
             std::strerror(reader.readErrorNumber());
  }
  return {};
}

}  // namespace

int replayCapture(const Options &options, const std::string &capturePath) {
  const bool fromStdin = capturePath == "-";
  const std::string sourceName = fromStdin ? "<stdin>" : capturePath;

  // The sender: a plain user unless the command line says otherwise.
  UserRecord *sender = nullptr;
  scenario::Command senderCommand;
  const bool noSender = options.senderSpec == scenario::nobody;
  if (!noSender &&
      !parseDescription("user", options.senderSpec.empty() ? "sender" : options.senderSpec, senderCommand)) {
    return exitBadInput;
  }
  std::vector<scenario::Command> rooms(options.roomSpecs.size());
  for (size_t index = 0; index < rooms.size(); ++index) {
    if (!parseDescription("room", options.roomSpecs[index], rooms[index])) return exitBadInput;
  }

  File input(fromStdin ? stdin : std::fopen(capturePath.c_str(), "rb"));
  if (!input) {
    complain("cannot open " + capturePath + ": " + std::strerror(errno));
    return exitFailure;
  }

  File logFile;  // closed after the session has ended
  Session session;
  if (!openSession(options, session, logFile)) return exitFailure;
  if (!noSender) {
    standin::UserSpec details;
    const scenario::UserFields &fields = senderCommand.fields;
    details.name = senderCommand.name;
    details.operatorBits = fields.operatorBits.value_or(0);
    details.rank = fields.rank.value_or(1);
    details.roomId = fields.roomId.value_or(0);
    details.loggedOn = fields.loggedOn.value_or(0);
    details.userId = fields.userId.value_or(1);
    sender = standin::createUser(details);
    if (rooms.empty()) standin::addRoom(details.roomId, 0);
  }
  for (const scenario::Command &room : rooms) standin::addRoom(room.roomId, room.props);
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each message comes from its recorded sender, set in
  // place in one user record, and (unless it names rooms too) the sender's
  // room is found or not, with its props, as recorded.
  const bool sendersFromRecords = options.senderSpec.empty();
  const bool roomsFromRecords = sendersFromRecords && rooms.empty();
  RecordedSender recorded;
  for (const auto &[key, value] : options.parameters) session.addParameter(key, value);
  session.start();

  capture::Reader reader(input.get());
  Summary summary;
  Progress progress(input.get(), isatty(STDERR_FILENO) != 0);
  const auto began = std::chrono::steady_clock::now();
  uint64_t messages = 0;
  const capture::ReadStatus status = reader.forEachRecord([&] {
    const uint32_t type = reader.type();  // before the plug-in could write there
    UserRecord *from = sender;
    if (sendersFromRecords && reader.hasDetails()) from = recorded.take(reader.details(), roomsFromRecords);
    summary.add(type, session.screen(from, reader.record()));
    ++messages;
    if (progress.shown()) progress.update(messages, reader.bytesRead());
  });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  session.stop();
  progress.clear();
  printSummary(summary, reader.bytesRead(), elapsed.count());
  std::fflush(stdout);

  if (const std::string failure = readFailure(reader, status, sourceName); !failure.empty()) {
    complain(failure);
    return exitFailure;
  }
  if (logFile && (std::fflush(logFile.get()) != 0 || std::ferror(logFile.get()))) {
    complain("cannot write " + options.logPath);
    return exitFailure;
  }
  return exitOk;
}

}  // namespace hosttool
