// msgsieve-host compare: every message of a capture goes to side A and then
// to side B, each from the same bytes and each with its own storage; then
// the totals, and the messages the two sides treat differently, by kind,
// each kind with its first few messages as scenario lines that reproduce
// them.
#include "compare_command.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "capture_writer.h"
#include "records.h"
#include "scenario.h"
#include "summary.h"

namespace hosttool {
namespace {

// Beyond these the rest is lumped together, so that a capture of garbage
// cannot make the list grow without bound.
constexpr size_t maxKinds = 1024;
constexpr size_t examplesPerKind = 3;
// The examples' send lines together hold at most this much text; beyond it
// an example keeps its offset alone (-w still writes its message).
constexpr size_t maxExampleText = size_t{32} << 20U;
// Runs of at least this many equal bytes are written as a fill part.
constexpr size_t shortestFill = 8;
// A side's host calls for one message are held as text up to this size;
// beyond it the rest is compared by a hash, so that the dump of a huge
// message cannot take unbounded memory.
constexpr size_t maxHeldReport = size_t{16} << 20U;
// How many bytes of whole records each side screens in a batch: small
// enough that the records and both sides' copies stay in the core's cache.
constexpr size_t batchBytes = size_t{64} << 10U;

// Copies size bytes, at least 8 of them. A message is short, mostly a few
// dozen bytes: copied here in words, the last word ending at its end, without
// a call and without reading a byte beyond it.
inline void copyBytes(unsigned char *destination, const unsigned char *source, size_t size) {
  constexpr size_t word = 16;
  if (size < word) {
    uint64_t first = 0;
    uint64_t last = 0;
    std::memcpy(&first, source, sizeof first);
    std::memcpy(&last, source + size - sizeof last, sizeof last);
    std::memcpy(destination, &first, sizeof first);
    std::memcpy(destination + size - sizeof last, &last, sizeof last);
    return;
  }
  if (size > 8 * word) {
    std::memcpy(destination, source, size);
    return;
  }
  size_t at = 0;
  for (; at + word < size; at += word) std::memcpy(destination + at, source + at, word);
  std::memcpy(destination + size - word, source + size - word, word);
}

// What one side gets: a copy of the capture's bytes of its own, so that a
// plug-in that writes into its message changes neither the other side's
// message nor the bytes written out. A copy keeps the bytes' place in a
// 16-byte line, as messages lie at any address in a host's buffer. Under
// AddressSanitizer each copy is a block of exactly its size, so that an
// overread is caught.
class MessageCopy {
 public:
  unsigned char *hold(const unsigned char *bytes, size_t size) {
    const size_t shift = capture::holdsEachRecordApart ? 0 : reinterpret_cast<uintptr_t>(bytes) % 16;
    if (capture::holdsEachRecordApart || shift + size > capacity_) {
      capacity_ = capture::holdsEachRecordApart ? size : std::max(shift + size, 2 * capacity_);
      block_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_);
    }
    if (size >= 8) {
      copyBytes(block_.get() + shift, bytes, size);
    } else {
      std::memcpy(block_.get() + shift, bytes, size);
    }
    return block_.get() + shift;
  }

 private:
  std::unique_ptr<unsigned char[]> block_;
  size_t capacity_ = 0;
};

// Bytes put aside one piece after another, in a block that keeps its room.
class ByteBlock {
 public:
  void append(const unsigned char *first, size_t firstSize, const unsigned char *second, size_t secondSize) {
    const size_t needed = size_ + firstSize + secondSize;
    if (needed > capacity_) [[unlikely]]
      grow(needed);
    if (firstSize != 0) std::memcpy(block_.get() + size_, first, firstSize);
    copyBytes(block_.get() + size_ + firstSize, second, secondSize);
    size_ = needed;
  }
  const unsigned char *data() const { return block_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void grow(size_t needed) {
    const size_t capacity = std::max(needed, 2 * capacity_);
    auto block = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (size_ != 0) std::memcpy(block.get(), block_.get(), size_);
    block_ = std::move(block);
    capacity_ = capacity;
  }

  std::unique_ptr<unsigned char[]> block_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

MessageRecord *asRecord(unsigned char *bytes) { return reinterpret_cast<MessageRecord *>(bytes); }

// The name of a host record's user as the transcript gives it.
std::string nameOf(const UserRecord *user) {
  if (user == nullptr) return "(no user)";
  const unsigned char *field = records::nameField(user);
  const size_t length = std::min<size_t>(field[0], records::nameSize - 1);
  return scenario::escaped(std::string_view(reinterpret_cast<const char *>(field + 1), length));
}

// Whether a host call reaches someone: a log line, an answer, a page or a
// log-off. The queries (rank, room, decoding) and the storage calls change
// nothing anyone sees, so a build that asks differently does not differ.
bool reachesSomeone(standin::EventKind kind) {
  switch (kind) {
    case standin::EventKind::log:
    case standin::EventKind::userMessage:
    case standin::EventKind::wizardPage:
    case standin::EventKind::logoff:
      return true;
    default:
      return false;
  }
}

uint64_t hashLine(uint64_t hash, std::string_view line) {
  // FNV-1a over the line and its length, so that lines cannot run together.
  constexpr uint64_t prime = 0x100000001B3ULL;
  for (const char character : line) hash = (hash ^ static_cast<unsigned char>(character)) * prime;
  return (hash ^ line.size()) * prime;
}
constexpr uint64_t hashStart = 0xCBF29CE484222325ULL;

// Side A's host calls for one message, in order: held as text while they fit
// in maxHeldReport, the rest hashed.
class HeldReport {
 public:
  void begin() {
    count_ = 0;
    held_ = 0;
    heldBytes_ = 0;
    overflowed_ = false;
    tailHash_ = hashStart;
  }

  void add(std::string line) {
    if (!overflowed_ && heldBytes_ + line.size() <= maxHeldReport) {
      heldBytes_ += line.size();
      if (held_ == lines_.size()) {
        lines_.push_back(std::move(line));
      } else {
        lines_[held_] = std::move(line);
      }
      ++held_;
    } else {
      overflowed_ = true;
      tailHash_ = hashLine(tailHash_, line);
    }
    ++count_;
  }

  uint64_t count() const { return count_; }
  size_t held() const { return held_; }
  bool overflowed() const { return overflowed_; }
  uint64_t tailHash() const { return tailHash_; }
  const std::string &line(size_t index) const { return lines_[index]; }

 private:
  std::vector<std::string> lines_;  // keep their room from one message to the next
  uint64_t count_ = 0;
  size_t held_ = 0;
  size_t heldBytes_ = 0;
  bool overflowed_ = false;
  uint64_t tailHash_ = hashStart;
};

// Where two sides' host calls for a message part.
struct ReportDifference {
  uint64_t index = 0;  // the first host call that differs, counted from 0
  bool known = false;  // false: they differ only beyond what side A's held
  std::string a;       // empty: side A made no more calls
  std::string b;
};

// Side B's host calls for one message, matched against side A's as they come.
class MatchedReport {
 public:
  explicit MatchedReport(const HeldReport &held) : held_(held) {}

  void begin() {
    count_ = 0;
    tailHash_ = hashStart;
    differs_ = false;
  }

  void add(std::string line) {
    const uint64_t index = count_++;
    if (index < held_.held()) {
      if (!differs_ && line != held_.line(index)) differ(index, held_.line(index), std::move(line));
    } else if (held_.overflowed()) {
      tailHash_ = hashLine(tailHash_, line);
    } else if (!differs_) {
      differ(index, std::string(), std::move(line));
    }
  }

  bool same() const {
    return !differs_ && count_ == held_.count() && (!held_.overflowed() || tailHash_ == held_.tailHash());
  }

  // Once the message is screened by both and same() is false.
  ReportDifference difference() const {
    if (differs_) return difference_;
    ReportDifference difference;
    if (count_ < held_.held()) {
      difference.index = count_;
      difference.known = true;
      difference.a = held_.line(count_);
    } else {
      difference.index = held_.held();
    }
    return difference;
  }

 private:
  void differ(uint64_t index, const std::string &a, std::string b) {
    differs_ = true;
    difference_.index = index;
    difference_.known = true;
    difference_.a = a;
    difference_.b = std::move(b);
  }

  const HeldReport &held_;
  uint64_t count_ = 0;
  uint64_t tailHash_ = hashStart;
  bool differs_ = false;
  ReportDifference difference_;
};

// A plug-in with its parameters and its storage: one side of the comparison.
struct Side {
  Session session;
  std::string path;
  Parameters parameters;
  MessageCopy copy;
};

// What a side made of a message, in the terms compared: the verdict, and the
// reason of a refusal. The recorded side knows only whether the message came
// back.
enum class Verdict : uint8_t { passed, passedOther, refused, dropped, recordedPassed, recordedNull };

struct SideVerdict {
  Verdict verdict = Verdict::passed;
  std::string reason;
  auto operator<=>(const SideVerdict &) const = default;
};

SideVerdict verdictOf(const ScreenResult &result) {
  switch (result.disposition) {
    case Disposition::passed:
      return {result.otherMessage ? Verdict::passedOther : Verdict::passed, {}};
    case Disposition::refused:
      return {Verdict::refused, std::string(result.reason)};
    case Disposition::dropped:
      break;
  }
  return {Verdict::dropped, {}};
}

std::string describe(const SideVerdict &side) {
  switch (side.verdict) {
    case Verdict::passed:
      return "passed";
    case Verdict::passedOther:
      return "passed, but another message came back";
    case Verdict::refused:
      return "refused: " + scenario::escaped(side.reason);
    case Verdict::dropped:
      return "dropped";
    case Verdict::recordedPassed:
      return "passed live";
    case Verdict::recordedNull:
      return "refused or dropped live";
  }
  return {};
}

struct KindKey {
  uint32_t type = 0;
  SideVerdict a;
  SideVerdict b;
  bool reportsDiffer = false;
  auto operator<=>(const KindKey &) const = default;
};

struct Example {
  uint64_t offset = 0;
  std::string send;    // empty: the message is too long for a scenario line
  std::string sender;  // the recorded sender's scenario lines, when the send line names one
  bool reportsDiffer = false;
  ReportDifference report;
};

struct Kind {
  uint64_t count = 0;
  std::vector<Example> examples;
};

// The message as a scenario's send line from sender: its payload as hex in
// groups of four bytes, with runs of equal bytes as fill parts. Empty when
// it would be longer than a scenario line may be.
std::string sendLine(const std::string &sender, const unsigned char *bytes, size_t size) {
  uint32_t type = 0;
  std::memcpy(&type, bytes, sizeof type);
  std::string line = "send " + sender + " " + scenario::typeName(type);
  static constexpr char digits[] = "0123456789abcdef";
  size_t inGroup = 0;  // bytes written in the open hex group
  bool inHex = false;
  for (size_t at = capture::headerSize; at < size && line.size() <= scenario::maxLineLength;) {
    size_t run = 1;
    while (at + run < size && bytes[at + run] == bytes[at]) ++run;
    if (run >= shortestFill) {
      char fill[48];
      std::snprintf(fill, sizeof fill, " fill %zu 0x%02x", run, bytes[at]);
      line += fill;
      inHex = false;
      at += run;
      continue;
    }
    if (!inHex) {
      line += " hex";
      inHex = true;
      inGroup = 4;
    }
    if (inGroup == 4) {
      line += ' ';
      inGroup = 0;
    }
    line += digits[bytes[at] >> 4U];
    line += digits[bytes[at] & 0xFU];
    ++inGroup;
    ++at;
  }
  return line.size() <= scenario::maxLineLength ? line : std::string();
}

// Copies path into an anonymous memory file, or failing that a temporary
// file already unlinked, and gives a path the loader can open it by.
bool privateCopy(const std::string &path, int &descriptor, std::string &copyPath, std::string &error) {
  const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error = std::strerror(errno);
    return false;
  }
  descriptor = memfd_create("msgsieve-compare-side-b", MFD_CLOEXEC);
  if (descriptor < 0) {
    const char *directory = std::getenv("TMPDIR");
    std::string name =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/msgsieve-compare-XXXXXX";
    descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor >= 0) unlink(name.c_str());
  }
  if (descriptor < 0) {
    error = std::string("cannot make a private copy: ") + std::strerror(errno);
    close(source);
    return false;
  }
  char block[65536];
  ssize_t count = 0;
  while ((count = read(source, block, sizeof block)) != 0) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || write(descriptor, block, static_cast<size_t>(count)) != count) {
      error = std::string("cannot make a private copy: ") + std::strerror(errno);
      close(source);
      close(descriptor);
      descriptor = -1;
      return false;
    }
  }
  close(source);
  copyPath = "/proc/self/fd/" + std::to_string(descriptor);
  return true;
}

// Loads side B. The same path as side A's is the same load, with a storage of
// its own. Another path is a load of its own, even for a file the loader has
// opened already (side A's through a link or another path): the loader would
// hand back the object it holds, so side B gets a private copy of the file.
bool loadSideB(Side &b, const Side &a, std::string &error) {
  if (b.path == a.path) return b.session.load(b.path, error);
  void *already = dlopen(b.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (already == nullptr) return b.session.load(b.path, error);
  dlclose(already);
  int descriptor = -1;
  std::string copyPath;
  if (!privateCopy(b.path, descriptor, copyPath, error)) return false;
  const bool loaded = b.session.load(copyPath, error);
  close(descriptor);  // the loader holds its own mapping
  return loaded;
}

std::string describeParameters(const Parameters &parameters) {
  if (parameters.empty()) return "no parameters";
  std::string text = "parameters";
  for (const auto &[key, value] : parameters) text += " " + scenario::escaped(key) + " " + scenario::escaped(value);
  return text;
}

std::string jsonParameters(const Parameters &parameters) {
  std::string text = "[";
  for (const auto &[key, value] : parameters) {
    if (text.size() > 1) text += ", ";
    text += "[" + jsonString(key) + ", " + jsonString(value) + "]";
  }
  return text + "]";
}

std::string jsonVerdict(const SideVerdict &side) {
  switch (side.verdict) {
    case Verdict::passed:
      return R"({"verdict": "passed"})";
    case Verdict::passedOther:
      return R"({"verdict": "passed", "other_message": true})";
    case Verdict::refused:
      return R"({"verdict": "refused", "reason": )" + jsonString(side.reason) + "}";
    case Verdict::dropped:
      return R"({"verdict": "dropped"})";
    case Verdict::recordedPassed:
      return R"({"verdict": "passed", "recorded": true})";
    case Verdict::recordedNull:
      return R"({"verdict": "refused or dropped", "recorded": true})";
  }
  return "{}";
}

// The one sender of the messages when the capture does not say who sent
// them: the --sender of the command line, as a user record of the stand-in
// host, its scenario line and what a written record says of it.
struct Scene {
  UserRecord *sender = nullptr;
  std::string senderName = std::string(scenario::nobody);
  std::string senderLine;  // empty: nobody
  capture::RecordDetails details;
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each comes from its recorded sender, and unless it
  // names rooms too, the sender's room is found or not as recorded.
  bool sendersFromRecords = false;
  bool roomsFromRecords = false;
};

// A name as a scenario's user line may hold it: a word of printable
// characters, none of them a quote or an '=', and not the reserved nobody.
bool isScenarioName(std::string_view name) {
  if (name.empty() || name.size() > scenario::maxNameLength || name == scenario::nobody || name[0] == '#') return false;
  return std::all_of(name.begin(), name.end(), [](char character) {
    return character > ' ' && character < 0x7F && character != '"' && character != '\'' && character != '\\' &&
           character != '=';
  });
}

// The scenario lines that declare a recorded sender and its room, and the
// name a send line gives it: its own when a scenario can hold it, else one
// made of its user id.
struct RecordedScene {
  std::string name;
  std::string lines;  // empty: no sender
};

RecordedScene recordedScene(const capture::RecordDetails &details) {
  RecordedScene scene;
  if (!details.senderPresent) {
    scene.name = std::string(scenario::nobody);
    return scene;
  }
  const size_t length = std::min<size_t>(details.name[0], capture_format::nameSize - 1);
  scene.name.assign(reinterpret_cast<const char *>(details.name + 1), length);
  if (!isScenarioName(scene.name)) scene.name = "user" + std::to_string(details.userId);
  scene.lines = "user " + scene.name + " operator=" + std::to_string(details.operatorBits) +
                " rank=" + std::to_string(details.rank) + " room=" + std::to_string(details.roomId) +
                " loggedon=" + std::to_string(details.loggedOn) + " id=" + std::to_string(details.userId);
  if (details.roomFound) {
    scene.lines += "; room " + std::to_string(details.roomId) + " props=" + std::to_string(details.propCount);
  }
  return scene;
}

class Comparison {
 public:
  // b null: side B is the live verdicts the capture recorded.
  Comparison(Side &a, Side *b, const Scene &scene, bool reports, capture::Writer *differing)
      : a_(a), b_(b), scene_(scene), reports_(reports && b != nullptr), matched_(held_), differing_(differing) {
    batching_ = b_ != nullptr && !reports_ && !capture::holdsEachRecordApart;
    if (reports_) {
      a_.session.setPrinter(&Comparison::heardA, this);
      b_->session.setPrinter(&Comparison::heardB, this);
    }
    a_.session.listen();
  }
  ~Comparison() {
    if (reports_) {
      a_.session.setPrinter(nullptr, nullptr);
      b_->session.setPrinter(nullptr, nullptr);
    }
  }
  Comparison(const Comparison &) = delete;
  Comparison &operator=(const Comparison &) = delete;

  // The reader's current record.
  void record(const capture::Reader &reader) {
    current_ = scene_.sender;
    const bool fromRecords = scene_.sendersFromRecords && reader.hasDetails();
    if (fromRecords) current_ = recorded_.take(reader.details(), scene_.roomsFromRecords);
    ++messages_;
    if (b_ == nullptr) {
      againstLive(reader);
    } else if (batching_ && !fromRecords) {
      batched(reader);
    } else {
      // A message with a sender of its own goes to both in turn: setting the
      // sender again for side B's batch would cost more than handing the
      // host from one side to the other.
      inTurn(reader);
    }
  }

  // After the last record: the batch still open goes to side B.
  void finish() {
    if (batching_) flush();
  }

  void writeText(std::FILE *out, uint64_t bytes, double seconds) const {
    std::fprintf(out, "%-12s %12llu\n%-12s %12llu\n%-12s %12llu\n", "messages", wide(messages_), "same", wide(same_),
                 "different", wide(different()));
    if (b_ == nullptr) std::fprintf(out, "%-12s %12llu\n", "not recorded", wide(notRecorded_));
    for (const auto &[key, kind] : kinds_) {
      std::fprintf(out, "%s: %llu %s; A: %s; B: %s%s\n", scenario::typeName(key.type).c_str(), wide(kind.count),
                   kind.count == 1 ? "message" : "messages", describe(key.a).c_str(), describe(key.b).c_str(),
                   key.reportsDiffer ? "; the host calls differ" : "");
      for (const Example &example : kind.examples) {
        std::fprintf(
            out, "    byte %llu: %s\n", wide(example.offset),
            example.send.empty() ? "(too long to show as a scenario line; -w writes it)" : example.send.c_str());
        if (!example.sender.empty()) std::fprintf(out, "        sent by: %s\n", example.sender.c_str());
        if (!example.reportsDiffer) continue;
        const ReportDifference &report = example.report;
        if (!report.known) {
          std::fprintf(out, "        the host calls differ after the first %llu\n", wide(report.index));
          continue;
        }
        std::fprintf(out, "        A, host call %llu: %s\n", wide(report.index + 1),
                     report.a.empty() ? "(none)" : report.a.c_str());
        std::fprintf(out, "        B, host call %llu: %s\n", wide(report.index + 1),
                     report.b.empty() ? "(none)" : report.b.c_str());
      }
    }
    if (otherKinds_.count != 0) std::fprintf(out, "(other differences): %llu messages\n", wide(otherKinds_.count));
    const double rate = seconds > 0 ? static_cast<double>(messages_) / seconds : 0.0;
    std::fprintf(out, "%llu messages (%llu bytes) in %.3f s: %.0f messages per second\n", wide(messages_), wide(bytes),
                 seconds, rate);
  }

  // One JSON document, laid out as replay's: header holds the lines that
  // name the capture and the sides.
  void writeJson(std::FILE *out, const std::string &header, bool complete, uint64_t bytes, double seconds) const {
    std::fprintf(out, "{\n%s  \"messages\": %llu,\n  \"same\": %llu,\n  \"different\": %llu,\n", header.c_str(),
                 wide(messages_), wide(same_), wide(different()));
    if (b_ == nullptr) std::fprintf(out, "  \"not_recorded\": %llu,\n", wide(notRecorded_));
    std::fputs("  \"differences\": [", out);
    const char *separator = "\n";
    for (const auto &[key, kind] : kinds_) {
      std::fprintf(out,
                   "%s    {\"type\": %s, \"code\": %llu, \"count\": %llu, \"a\": %s, \"b\": %s, \"reports_differ\": %s",
                   separator, jsonString(typeCharacters(key.type)).c_str(), wide(key.type), wide(kind.count),
                   jsonVerdict(key.a).c_str(), jsonVerdict(key.b).c_str(), key.reportsDiffer ? "true" : "false");
      separator = ",\n";
      std::fputs(", \"examples\": [", out);
      const char *exampleSeparator = "";
      for (const Example &example : kind.examples) {
        std::fprintf(out, "%s{\"offset\": %llu, \"send\": %s", exampleSeparator, wide(example.offset),
                     example.send.empty() ? "null" : jsonString(example.send).c_str());
        exampleSeparator = ", ";
        if (!example.sender.empty()) std::fprintf(out, ", \"sent_by\": %s", jsonString(example.sender).c_str());
        if (example.reportsDiffer) {
          const ReportDifference &report = example.report;
          std::fprintf(out, ", \"host_call\": %llu", wide(report.index + 1));
          if (report.known) {
            std::fprintf(out, ", \"a_call\": %s, \"b_call\": %s",
                         report.a.empty() ? "null" : jsonString(report.a).c_str(),
                         report.b.empty() ? "null" : jsonString(report.b).c_str());
          }
        }
        std::fputs("}", out);
      }
      std::fputs("]}", out);
    }
    std::fprintf(out, "%s],\n  \"other_differences\": %llu,\n  \"complete\": %s,\n", kinds_.empty() ? "" : "\n  ",
                 wide(otherKinds_.count), complete ? "true" : "false");
    std::fprintf(out, "  \"bytes\": %llu,\n  \"seconds\": %.6f\n}\n", wide(bytes), seconds);
  }

  uint64_t messages() const { return messages_; }
  uint64_t different() const { return messages_ - same_ - notRecorded_; }

 private:
  // A record of the open batch: where its bytes lie in pristine_, and side
  // A's verdict, held until side B's.
  // A record of the open batch: where its message lies in pristine_, and
  // side A's verdict, held until side B's. The batch's records lie in
  // pristine_ as they lay in the capture, back to back, each its prefix (in
  // a version 2 capture) and its message, so that where a record begins in
  // the capture follows from where its copy begins.
  struct Pending {
    uint32_t start;  // the message's first byte in pristine_
    uint32_t size;   // the message's
    Disposition disposition;
    bool otherMessage;
    uint32_t reason;  // refused: the index of its reason in reasons_
  };

  // Side A screens the record where the reader hands it over, as replay
  // does, after its bytes are put aside in the batch; side B screens the
  // whole batch later, from a copy of those bytes. So the host goes from one
  // side to the other twice a batch rather than twice a message, and side
  // B's copy is one block move.
  void batched(const capture::Reader &reader) {
    if (pending_.empty()) {
      a_.session.listen();
      batchOffset_ = reader.recordOffset();
      prefixSize_ = reader.hasDetails() ? size_t{capture_format::recordPrefixSize} : 0;
    }
    const size_t size = reader.size();
    pristine_.append(reader.prefix(), prefixSize_, reader.bytes(), size);
    const auto start = static_cast<uint32_t>(pristine_.size() - size);
    const ScreenResult a = a_.session.screen(current_, reader.record());
    // Field by field into its place: a record put together on the stack and
    // copied would be read back wider than it was written, which stalls.
    Pending &pending = pending_.emplace_back();
    pending.start = start;
    pending.size = static_cast<uint32_t>(size);
    pending.disposition = a.disposition;
    pending.otherMessage = a.otherMessage;
    if (a.disposition == Disposition::refused) [[unlikely]] {
      keepReason(refusals_, a.reason);
      pending.reason = refusals_++;
    }
    if (pristine_.size() >= batchBytes) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    unsigned char *const copy = b_->copy.hold(pristine_.data(), pristine_.size());
    b_->session.listen();
    for (const Pending &pending : pending_) {
      const ScreenResult b = b_->session.screen(scene_.sender, asRecord(copy + pending.start));
      ScreenResult a{pending.disposition, {}, pending.otherMessage};
      if (a.disposition == Disposition::refused) [[unlikely]]
        a.reason = reasons_[pending.reason];
      if (sameVerdict(a, b)) [[likely]] {
        ++same_;
        continue;
      }
      const unsigned char *const message = pristine_.data() + pending.start;
      differ(prefixSize_ != 0 ? message - prefixSize_ : nullptr, message, pending.size,
             batchOffset_ + pending.start - prefixSize_, KindKey{typeOf(message), verdictOf(a), verdictOf(b), false});
    }
    pending_.clear();
    pristine_.clear();
    refusals_ = 0;
    a_.session.listen();
  }

  // Each message to side A and then to side B, each on a copy of its own,
  // with every host call each makes, or under AddressSanitizer each copy in
  // a block of exactly its size.
  void inTurn(const capture::Reader &reader) {
    if (!pending_.empty()) flush();  // side B sees the messages in their order
    const unsigned char *const message = reader.bytes();
    const size_t size = reader.size();
    if (reports_) held_.begin();
    a_.session.listen();
    const ScreenResult a = a_.session.screen(current_, asRecord(a_.copy.hold(message, size)));
    if (reports_) matched_.begin();
    b_->session.listen();
    const ScreenResult b = b_->session.screen(current_, asRecord(b_->copy.hold(message, size)));
    const bool sameReports = !reports_ || matched_.same();
    if (sameVerdict(a, b) && sameReports) [[likely]] {
      ++same_;
      return;
    }
    // A kind of its own when only the host calls tell the sides apart; a
    // verdict that differs brings other calls with it.
    differ(reader.prefix(), message, size, reader.recordOffset(),
           KindKey{typeOf(message), verdictOf(a), verdictOf(b), sameVerdict(a, b)}, !sameReports);
  }

  // Side A on its copy of the message, against what the capture says the
  // screening plug-in did live: passed, or refused or dropped (a null).
  void againstLive(const capture::Reader &reader) {
    const unsigned char *const message = reader.bytes();
    const size_t size = reader.size();
    const ScreenResult a = a_.session.screen(current_, asRecord(a_.copy.hold(message, size)));
    const capture_format::LiveVerdict live = reader.details().liveVerdict;
    if (live == capture_format::liveVerdictUnknown) {
      ++notRecorded_;
      return;
    }
    const bool livePassed = live == capture_format::liveVerdictPassed;
    if (livePassed == (a.disposition == Disposition::passed)) [[likely]] {
      ++same_;
      return;
    }
    differ(
        reader.prefix(), message, size, reader.recordOffset(),
        KindKey{
            typeOf(message), verdictOf(a), {livePassed ? Verdict::recordedPassed : Verdict::recordedNull, {}}, false});
  }

  void keepReason(uint32_t index, std::string_view reason) {
    if (index == reasons_.size()) {
      reasons_.emplace_back(reason);
    } else {
      reasons_[index].assign(reason);
    }
  }

  static bool sameVerdict(const ScreenResult &a, const ScreenResult &b) {
    return a.disposition == b.disposition && a.otherMessage == b.otherMessage &&
           (a.disposition != Disposition::refused || a.reason == b.reason);
  }

  static uint32_t typeOf(const unsigned char *bytes) {
    uint32_t type = 0;
    std::memcpy(&type, bytes, sizeof type);
    return type;
  }

  static void heardA(const standin::Event &event, void *context) {
    auto *comparison = static_cast<Comparison *>(context);
    if (reachesSomeone(event.kind)) comparison->held_.add(describeEvent(event, nameOf(event.user)));
  }
  static void heardB(const standin::Event &event, void *context) {
    auto *comparison = static_cast<Comparison *>(context);
    if (reachesSomeone(event.kind)) comparison->matched_.add(describeEvent(event, nameOf(event.user)));
  }

  // A message that differs, as the capture holds it: its prefix (null in a
  // version 1 capture) and its bytes. Apart, so that a message treated the
  // same has nothing to set up.
  // reportsDiffer: the host calls differ too, and the examples show where.
  [[gnu::noinline]] void differ(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset,
                                KindKey key, bool reportsDiffer = false) {
    if (differing_ != nullptr) {
      const capture::RecordDetails details = prefix != nullptr ? capture::readDetails(prefix) : scene_.details;
      // A failed write is named by the output itself, and stops the command.
      (void)differing_->writeRecord(details, reinterpret_cast<const MessageRecord *>(message), size);
    }
    auto found = kinds_.find(key);
    if (found == kinds_.end()) {
      if (kinds_.size() >= maxKinds) {
        ++otherKinds_.count;
        return;
      }
      found = kinds_.emplace(std::move(key), Kind{}).first;
    }
    Kind &kind = found->second;
    ++kind.count;
    if (kind.examples.size() >= examplesPerKind) return;
    Example example;
    example.offset = offset;
    if (scene_.sendersFromRecords && prefix != nullptr) {
      const RecordedScene recorded = recordedScene(capture::readDetails(prefix));
      example.send = sendLine(recorded.name, message, size);
      example.sender = recorded.lines.empty() ? "nobody" : recorded.lines;
    } else {
      example.send = sendLine(scene_.senderName, message, size);
    }
    if (exampleText_ + example.send.size() > maxExampleText) example.send.clear();
    exampleText_ += example.send.size();
    example.reportsDiffer = reportsDiffer;
    if (example.reportsDiffer) example.report = matched_.difference();
    kind.examples.push_back(std::move(example));
  }

  Side &a_;
  Side *b_;
  const Scene &scene_;
  RecordedSender recorded_;
  UserRecord *current_ = nullptr;  // the sender of the record at hand
  bool reports_;
  bool batching_ = false;
  HeldReport held_;
  MatchedReport matched_;
  capture::Writer *differing_;
  uint64_t messages_ = 0;
  uint64_t same_ = 0;
  uint64_t notRecorded_ = 0;
  std::map<KindKey, Kind> kinds_;
  Kind otherKinds_;
  size_t exampleText_ = 0;  // the send lines' text kept so far
  ByteBlock pristine_;
  std::vector<Pending> pending_;
  uint64_t batchOffset_ = 0;  // where the batch's first record begins in the capture
  size_t prefixSize_ = 0;
  std::vector<std::string> reasons_;  // keep their room from one batch to the next
  uint32_t refusals_ = 0;
};

// The compare options of the command line.
struct CompareOptions {
  std::optional<std::string> againstPath;
  std::optional<Parameters> againstParameters;
  bool reports = false;
  bool json = false;
};

bool readCompareOptions(const Options &options, CompareOptions &compare) {
  if (options.has("against")) compare.againstPath = options.value("against");
  if (options.has("against-param")) {
    const std::vector<std::string> &values = options.values("against-param");
    compare.againstParameters.emplace();
    for (size_t index = 0; index + 1 < values.size(); index += 2) {
      compare.againstParameters->emplace_back(values[index], values[index + 1]);
    }
  }
  compare.reports = options.has("reports");
  const std::string format = options.has("format") ? options.value("format") : "text";
  if (format != "text" && format != "json") {
    complain("--format=" + scenario::escaped(format) + ": the formats are text and json");
    return false;
  }
  compare.json = format == "json";
  if (compare.againstPath && compare.againstPath->empty()) {
    complain("--against needs a path; it is empty");
    return false;
  }
  if (compare.reports && !compare.againstPath && !compare.againstParameters) {
    complain("--reports compares the host calls of two plug-ins: name side B with --against or --against-param");
    return false;
  }
  return true;
}

// The sender of the command line; false, having complained, when it is not
// one.
bool makeScene(const Options &options, Scene &scene, std::vector<scenario::Command> &rooms) {
  scenario::Command senderCommand;
  bool noSender = false;
  if (!parseSenderAndRooms(options, noSender, senderCommand, rooms)) return false;
  scene.sendersFromRecords = options.senderSpec.empty();
  scene.roomsFromRecords = scene.sendersFromRecords && rooms.empty();
  if (noSender) return true;
  standin::UserSpec details;
  const scenario::UserFields &fields = senderCommand.fields;
  details.name = senderCommand.name;
  details.operatorBits = fields.operatorBits.value_or(0);
  details.rank = fields.rank.value_or(1);
  details.roomId = fields.roomId.value_or(0);
  details.loggedOn = fields.loggedOn.value_or(0);
  details.userId = fields.userId.value_or(1);
  scene.senderName = details.name;
  scene.senderLine = "user " + details.name + " operator=" + std::to_string(details.operatorBits) +
                     " rank=" + std::to_string(details.rank) + " room=" + std::to_string(details.roomId) +
                     " loggedon=" + std::to_string(details.loggedOn) + " id=" + std::to_string(details.userId);
  scene.sender = standin::createUser(details);
  if (rooms.empty()) {
    scenario::Command room;
    room.roomId = details.roomId;
    rooms.push_back(room);
  }
  const RoomRecord *senderRoom = nullptr;
  for (const scenario::Command &room : rooms) {
    const RoomRecord *added = standin::addRoom(room.roomId, room.props);
    if (room.roomId == details.roomId) senderRoom = added;
  }
  scene.details = capture::detailsOf(scene.sender, details.rank, senderRoom, 0, capture_format::liveVerdictUnknown);
  return true;
}

}  // namespace

int compareCaptures(const Options &options, const std::string &capturePath) {
  const bool fromStdin = capturePath == "-";
  const std::string sourceName = fromStdin ? "<stdin>" : capturePath;
  CompareOptions compare;
  if (!readCompareOptions(options, compare)) return exitBadInput;
  const bool againstLive = !compare.againstPath && !compare.againstParameters;

  File input(fromStdin ? stdin : std::fopen(capturePath.c_str(), "rb"));
  if (!input) {
    complain("cannot open " + capturePath + ": " + std::strerror(errno));
    return exitBadInput;
  }

  // Both sessions are made before the host gets its users and rooms: each
  // starts the stand-in host afresh.
  Side a;
  std::unique_ptr<Side> b = againstLive ? nullptr : std::make_unique<Side>();
  a.path = options.pluginPath;
  a.parameters = options.parameters;
  File logFile;  // closed after the sessions have ended
  if (!openSession(options, a.session, logFile)) return exitBadInput;
  std::string error;
  if (b) {
    b->path = compare.againstPath.value_or(a.path);
    b->parameters = compare.againstParameters.value_or(a.parameters);
    if (!loadSideB(*b, a, error)) {
      complain("cannot load plug-in " + b->path + ": " + error + elfClassHint(b->path));
      return exitBadInput;
    }
  }

  Scene scene;
  std::vector<scenario::Command> rooms;
  if (!makeScene(options, scene, rooms)) return exitBadInput;

  File differingFile;
  std::unique_ptr<capture::Writer> differing;
  if (!options.writeCapturePath.empty()) {
    differingFile = openOutput(options.writeCapturePath);
    if (!differingFile) return exitBadInput;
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
  const capture::ReadStatus status = reader.forEachRecord([&] {
    if (againstLive && !reader.hasDetails()) {
      noVerdicts = true;
      return false;
    }
    comparison.record(reader);
    return !stopRequested();
  });
  comparison.finish();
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
    return exitBadInput;
  }

  const bool stopped = stopRequested();
  const std::string failure = captureReadFailure(reader, status, sourceName);
  if (compare.json) {
    std::string header = "  \"capture\": " + jsonString(sourceName) + ",\n";
    header +=
        "  \"a\": {\"plugin\": " + jsonString(a.path) + ", \"parameters\": " + jsonParameters(a.parameters) + "},\n";
    header += "  \"b\": ";
    header += b ? "{\"plugin\": " + jsonString(b->path) + ", \"parameters\": " + jsonParameters(b->parameters) + "}"
                : std::string("{\"recorded\": true}");
    header += ",\n  \"sender\": ";
    if (scene.sendersFromRecords && reader.fileVersion() == capture_format::version2) {
      header += "\"recorded\"";
    } else {
      header += scene.senderLine.empty() ? std::string("null") : jsonString(scene.senderLine);
    }
    header += ",\n";
    comparison.writeJson(stdout, header, !stopped && failure.empty(), reader.bytesRead(), elapsed.count());
  } else {
    std::printf("A: %s, %s\n", scenario::escaped(a.path).c_str(), describeParameters(a.parameters).c_str());
    if (b) {
      std::printf("B: %s, %s\n", scenario::escaped(b->path).c_str(), describeParameters(b->parameters).c_str());
    } else {
      std::printf("B: the live verdicts the capture recorded\n");
    }
    if (scene.sendersFromRecords && reader.fileVersion() == capture_format::version2) {
      std::printf("sender: each message's own, as recorded\n");
    } else {
      std::printf("sender: %s\n", scene.senderLine.empty() ? "nobody" : scene.senderLine.c_str());
    }
    comparison.writeText(stdout, reader.bytesRead(), elapsed.count());
  }
  const bool differingWritten = closeOutput(differingFile);
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  if (stopped) {
    // Cut short: the totals cover the messages compared before.
    // A JSON document stays one document; the note goes to standard error then.
    std::fprintf(compare.json ? stderr : stdout, "%s after %llu messages\n", stopNote().c_str(),
                 wide(comparison.messages()));
    return exitBadInput;
  }
  std::fflush(stdout);
  if (!failure.empty()) {
    complain(failure);
    return exitBadInput;
  }
  if (!differingWritten || !logWritten) return exitBadInput;
  return comparison.different() == 0 ? exitOk : exitFailure;
}

}  // namespace hosttool
