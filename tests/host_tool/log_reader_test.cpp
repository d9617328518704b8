// The log reader: reports and their dumps found among a host's own text,
// the messages rebuilt byte for byte, and every way a dump can be damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_reader.h"
#include "message_buffer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The dump lines of a message as the plug-in writes them, each after prefix;
// the bytes at [maskFrom, maskTo) shown masked.
std::vector<std::string> dumpLines(const Bytes &message, size_t maskFrom = 0, size_t maskTo = 0) {
  std::vector<std::string> lines;
  for (size_t offset = 0; offset < message.size(); offset += 16) {
    std::string hex(35, ' ');
    std::string shown(16, ' ');
    for (size_t index = 0; index < 16 && offset + index < message.size(); ++index) {
      const unsigned char byte = message[offset + index];
      const size_t column = index * 2 + index / 4;
      const bool masked = offset + index >= maskFrom && offset + index < maskTo;
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", byte);
      hex[column] = masked ? '*' : pair[0];
      hex[column + 1] = masked ? '*' : pair[1];
      shown[index] = masked ? '*' : std::isalnum(byte) != 0 ? static_cast<char>(byte) : '.';
    }
    char start[24];
    std::snprintf(start, sizeof start, "%.4zx", offset);
    std::string line = start;
    line += " ";
    line += hex;
    line += "  *";
    line += shown;
    line += "*";
    lines.push_back(line);
  }
  return lines;
}

Bytes message(const char *type, const Bytes &payload) { return standin::packMessage(standin::typeCode(type), payload); }

std::string reportLine(const char *typeText, const char *reason) {
  return std::string("Message '") + typeText + "' rejected, " + reason;
}

// The type text of a report: the four characters, first the top byte.
std::string typeTextOf(const Bytes &bytes) {
  uint32_t type = 0;
  std::memcpy(&type, bytes.data(), sizeof type);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto character = static_cast<char>((type >> static_cast<unsigned>(shift)) & 0xFFU);
    if (character == '\0') break;
    text += character;
  }
  return text;
}

// A report and its dump, each line after prefix and ended by ending.
std::string logOf(const Bytes &bytes, const char *reason, const std::string &prefix = "msgsieve ",
                  const std::string &ending = "\n") {
  std::string text = prefix + reportLine(typeTextOf(bytes).c_str(), reason) + ending;
  for (const std::string &line : dumpLines(bytes)) {
    text += prefix;
    text += line;
    text += ending;
  }
  return text;
}

// The reports' views are valid only during the call: what is compared later is copied.
struct Seen {
  std::vector<logread::Report> reports;
  std::vector<std::string> sources;
  std::vector<Bytes> messages;
  std::vector<std::string> reasons;
  std::vector<logread::Incomplete> incomplete;  // its texts are not kept
  std::vector<std::string> incompleteReasons;
};

class Collector : public logread::Handler {
 public:
  explicit Collector(Seen &seen) : seen_(seen) {}
  void report(const logread::Report &report) override {
    seen_.reports.push_back(report);
    seen_.messages.emplace_back(report.message, report.message + report.size);
    seen_.reasons.emplace_back(report.reason);
    seen_.sources.emplace_back(report.source);
  }
  void incomplete(const logread::Incomplete &incomplete) override {
    seen_.incomplete.push_back(incomplete);
    seen_.incompleteReasons.emplace_back(incomplete.reason);
  }

 private:
  Seen &seen_;
};

constexpr int64_t now = 1'800'000'000'000'000;  // 2027-01-15

// The files in turn, each fed in pieces of piece bytes (0: whole).
Seen read(const std::vector<std::string> &files, size_t piece = 0) {
  Seen seen;
  Collector collector(seen);
  logread::Reader reader(collector, now);
  for (size_t index = 0; index < files.size(); ++index) {
    reader.beginSource("log" + std::to_string(index + 1));
    const std::string &text = files[index];
    for (size_t at = 0; at < text.size();) {
      const size_t count = piece == 0 ? text.size() - at : std::min(piece, text.size() - at);
      reader.feed(text.data() + at, count);
      at += count;
    }
    reader.endSource();
  }
  reader.finish();
  return seen;
}

const Bytes draw = message("draw", {0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
const Bytes kill = message("kill", {1, 0});

TEST(LogReader, RebuildsEachMessageWhateverTheHostWritesAround) {
  struct Case {
    const char *name;
    std::string log;
  };
  const std::string foreign = "Dec 21 06:00:00 chat[1]: user bob entered room 3\n";
  std::string interleaved = "msgsieve " + reportLine("draw", "bad draw type") + "\n" + foreign;
  for (const std::string &line : dumpLines(draw)) {
    interleaved += "msgsieve ";
    interleaved += line;
    interleaved += "\n";
    interleaved += foreign;
  }
  const Case cases[] = {
      {"the stand-in's tag", logOf(draw, "bad draw type")},
      {"the tag alone", logOf(draw, "bad draw type", "msgsieve: ")},
      {"the user after the tag", logOf(draw, "bad draw type", "chat[7]: msgsieve <bob> ")},
      {"a syslog prefix", logOf(draw, "bad draw type", "Dec 21 06:00:00 host chat[77]: [msgsieve] ")},
      {"CRLF ends", logOf(draw, "bad draw type", "2026-12-21T06:00:00Z msgsieve: ", "\r\n")},
      {"foreign lines between", foreign + interleaved + foreign},
      {"no newline at the end", logOf(draw, "bad draw type").substr(0, logOf(draw, "bad draw type").size() - 1)},
  };
  for (const Case &item : cases) {
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(item.name) + ", pieces of " + std::to_string(piece));
      const Seen seen = read({item.log}, piece);
      ASSERT_EQ(seen.reports.size(), 1U);
      EXPECT_TRUE(seen.incomplete.empty());
      EXPECT_EQ(seen.messages[0], draw);
      EXPECT_EQ(seen.reasons[0], "bad draw type");
      EXPECT_EQ(seen.reports[0].type, standin::typeCode("draw"));
      EXPECT_EQ(seen.reports[0].kind, logread::ReportKind::refusal);
    }
  }
}

TEST(LogReader, TellsTracesUndumpedTypesAndTypesThatPrintShort) {
  const Bytes info = message("sInf", {0, 0, 0, 0});
  const Bytes zero = standin::packMessage(0x61620000, {});  // prints as 'ab'
  std::string log = logOf(info, "NOT: **debug log**") + "msgsieve " + reportLine("sRom", "user does not exist") + "\n" +
                    "msgsieve " + reportLine("ab", "bad message type") + "\n";
  for (const std::string &line : dumpLines(zero)) log += "msgsieve " + line + "\n";
  const Seen seen = read({log});
  ASSERT_EQ(seen.reports.size(), 3U);
  EXPECT_EQ(seen.reports[0].kind, logread::ReportKind::trace);
  EXPECT_EQ(seen.messages[0], info);
  EXPECT_EQ(seen.reports[1].type, standin::typeCode("sRom"));
  EXPECT_EQ(seen.reports[1].size, 0U);
  EXPECT_EQ(seen.reports[2].type, 0x61620000U);
  EXPECT_EQ(seen.messages[2], zero);
  EXPECT_TRUE(seen.incomplete.empty());
}

TEST(LogReader, MaskedPasswordCharactersComeBackAsAsterisks) {
  Bytes payload = {0, 0, 0, 0, 'P', 'A', 'S', 'S', 4, 0, 0, 0, 3, 's', 'e', 'c'};
  const Bytes info = message("sInf", payload);
  std::string log = "msgsieve " + reportLine("sInf", "NOT: **debug log**") + "\n";
  for (const std::string &line : dumpLines(info, 12 + 13, 12 + 16)) log += "msgsieve " + line + "\n";
  const Seen seen = read({log});
  ASSERT_EQ(seen.reports.size(), 1U);
  EXPECT_EQ(seen.reports[0].maskedBytes, 3U);
  Bytes expected = info;
  std::memset(expected.data() + 12 + 13, '*', 3);
  EXPECT_EQ(seen.messages[0], expected);
}

TEST(LogReader, AReportFoundLastInALineWinsOverTextInTheHostsPrefix) {
  const Seen seen = read({logOf(kill, "too short", "[user Message 'evil' rejected, fake] msgsieve ")});
  ASSERT_EQ(seen.reports.size(), 1U);
  EXPECT_EQ(seen.reasons[0], "too short");
  EXPECT_EQ(seen.messages[0], kill);
}

TEST(LogReader, ADumpGoesOnInTheNextFileAndLinesAreNumberedPerFile) {
  const std::string log = logOf(draw, "bad draw type") + logOf(kill, "too short");
  const size_t split = log.find('\n', log.find("0000")) + 1;  // after the first dump line of 'draw'
  const Seen seen = read({log.substr(0, split), log.substr(split)});
  ASSERT_EQ(seen.reports.size(), 2U);
  EXPECT_EQ(seen.messages[0], draw);
  EXPECT_EQ(seen.sources[0], "log1");
  EXPECT_EQ(seen.reports[0].line, 1U);
  EXPECT_EQ(seen.sources[1], "log2");
  EXPECT_EQ(seen.reports[1].line, 2U);
}

TEST(LogReader, OffsetsGoOnPastFourDigits) {
  const Bytes big = message("blow", Bytes(70000 - 12, 0x41));
  const Seen seen = read({logOf(big, "exceeds max blowthru size")}, 4096);
  ASSERT_EQ(seen.reports.size(), 1U);
  EXPECT_EQ(seen.messages[0], big);
}

// Every way a dump goes wrong: the report is incomplete, named by its line,
// and the report after it is read as usual.
TEST(LogReader, NamesEachDamagedDumpAndGoesOn) {
  const std::vector<std::string> lines = dumpLines(draw);
  const std::string report = "msgsieve " + reportLine("draw", "bad draw type") + "\n";
  const std::string after = logOf(kill, "too short");
  std::string flipped = lines[1];
  flipped[5] = '4';  // 02 becomes 42, a 'B', while the character column still shows '.'
  std::string upper = lines[0];
  upper[5] = 'A';
  Bytes shorter = draw;
  shorter[4] = 4;  // the header claims 4 bytes; the dump's second line shows the other 6
  Bytes huge = draw;
  const uint32_t claimed = limits::maxCapturePayload + 1;
  std::memcpy(huge.data() + 4, &claimed, sizeof claimed);
  struct Case {
    const char *name;
    std::string log;
    logread::Fault fault;
  };
  const Case cases[] = {
      {"cut by the next report", report + "msgsieve " + lines[0] + "\n" + after, logread::Fault::cut},
      {"cut by the end", after + report + "msgsieve " + lines[0] + "\n", logread::Fault::cut},
      {"a line missing", report + "msgsieve " + lines[0] + "\nmsgsieve 0020" + lines[1].substr(4) + "\n" + after,
       logread::Fault::outOfTurn},
      {"a digit that disagrees", report + "msgsieve " + lines[0] + "\nmsgsieve " + flipped + "\n" + after,
       logread::Fault::badHexColumn},
      {"an upper-case digit", report + "msgsieve " + upper + "\n" + after, logread::Fault::badHexColumn},
      {"shorter than its header",
       report + "msgsieve " + lines[0] + "\nmsgsieve " + dumpLines(Bytes(draw.begin(), draw.begin() + 19))[1] + "\n" +
           after,
       logread::Fault::wrongLength},
      {"longer than its header", report + "msgsieve " + dumpLines(shorter)[0] + "\nmsgsieve " + lines[1] + "\n" + after,
       logread::Fault::wrongLength},
      {"a header past the cap", report + "msgsieve " + dumpLines(huge)[0] + "\n" + after, logread::Fault::oversized},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.name);
    const Seen seen = read({item.log});
    ASSERT_EQ(seen.incomplete.size(), 1U);
    EXPECT_EQ(seen.incomplete[0].fault, item.fault);
    EXPECT_EQ(seen.incompleteReasons[0], "bad draw type");
    ASSERT_EQ(seen.reports.size(), 1U);
    EXPECT_EQ(seen.messages[0], kill);
  }
}

// Lines that only look like the plug-in's: another program's, or a chat
// line the host logs, ending as a dump line does with the offset the open
// dump expects. None of their bytes reach a rebuilt message; a dump left
// without its report is counted as incomplete where it stands.
TEST(LogReader, TakesOnlyTheLinesTheHostWroteForThePlugIn) {
  const Bytes talk = message("talk", {'h', 'i'});
  const Bytes forgedDraw = message("draw", {0x41, 0x41, 0x41, 0x41, 0, 0, 0, 0, 0, 0});
  const Bytes zzzz = message("zzzz", {});
  const std::string chat = "Dec 21 06:00:00 chat[1]: <eve> ";
  const std::string report = "msgsieve " + reportLine("draw", "bad draw type") + "\n";
  const std::vector<std::string> drawLines = dumpLines(draw);
  // A type text holding a line end splits the report line in two.
  const Bytes split = standin::packMessage(0x0a626364, {});
  std::string splitLog = "msgsieve Message '\nbcd' rejected, bad message type\n";
  for (const std::string &line : dumpLines(split)) splitLog += "msgsieve " + line + "\n";
  struct Case {
    const char *name;
    std::string log;
    std::vector<Bytes> messages;  // the reports rebuilt, in order
    std::vector<uint64_t> incompleteLines;
    logread::Fault fault;
  };
  const Case cases[] = {
      {"a forged 'draw' line before the real one",
       report + "msgsieve " + drawLines[0] + "\n" + chat + dumpLines(forgedDraw)[1] + "\nmsgsieve " + drawLines[1] +
           "\n",
       {draw},
       {},
       logread::Fault::cut},
      {"a forger who types the tag",
       report + chat + "msgsieve " + dumpLines(forgedDraw)[0] + "\n" +
           logOf(draw, "bad draw type").substr(report.size()),
       {draw},
       {},
       logread::Fault::cut},
      {"a look-alike right after a 'talk' report",
       "msgsieve " + reportLine("talk", "no NUL") + "\n" + chat + dumpLines(zzzz)[0] + "\nmsgsieve " +
           dumpLines(talk)[0] + "\n",
       {talk},
       {},
       logread::Fault::cut},
      {"a 'talk' report whose dump is all look-alikes",
       "msgsieve " + reportLine("talk", "no NUL") + "\n" + chat + dumpLines(zzzz)[0] + "\n" + logOf(kill, "too short"),
       {kill},
       {1},
       logread::Fault::cut},
      {"another host's stamp format: its numbers aside",
       "21.12.2026 06:00:00 msgsieve " + reportLine("kill", "too short") + "\n21.12.2026 06:00:01 msgsieve " +
           dumpLines(kill)[0] + "\n",
       {kill},
       {},
       logread::Fault::cut},
      {"a split report line", splitLog, {}, {3}, logread::Fault::orphan},
      {"a dump whose report line is missing, after a whole one",
       logOf(kill, "too short") + "msgsieve " + drawLines[0] + "\nmsgsieve " + drawLines[1] + "\n" +
           logOf(kill, "too short"),
       {kill, kill},
       {3},
       logread::Fault::orphan},
      // Only lines looked at one by one are searched for such a dump (the
      // reader skips runs of foreign lines in one search), whatever the
      // pieces the log comes in.
      {"a dump line far from any report",
       logOf(kill, "too short") + std::string(70, '\n') + "msgsieve " + drawLines[0] + "\n",
       {kill},
       {},
       logread::Fault::orphan},
      {"a file that begins inside a dump",
       "msgsieve " + drawLines[0] + "\nmsgsieve " + drawLines[1] + "\n",
       {},
       {1},
       logread::Fault::orphan},
  };
  for (const Case &item : cases) {
    for (const size_t piece : {size_t{0}, size_t{5}}) {
      SCOPED_TRACE(std::string(item.name) + ", pieces of " + std::to_string(piece));
      const Seen seen = read({item.log}, piece);
      EXPECT_EQ(seen.messages, item.messages);
      ASSERT_EQ(seen.incomplete.size(), item.incompleteLines.size());
      for (size_t index = 0; index < seen.incomplete.size(); ++index) {
        EXPECT_EQ(seen.incomplete[index].line, item.incompleteLines[index]);
        EXPECT_EQ(seen.incomplete[index].fault, item.fault);
      }
    }
  }
  // The split line's dump names its type as the dump's header gives it.
  const Seen seen = read({splitLog});
  ASSERT_EQ(seen.incomplete.size(), 1U);
  EXPECT_EQ(seen.incompleteReasons[0], "");
}

// A report and its dump, line i after prefixOf(i).
template <typename Prefix>
std::string logWith(const Bytes &bytes, const char *reason, Prefix prefixOf) {
  std::string text = prefixOf(0) + reportLine(typeTextOf(bytes).c_str(), reason) + "\n";
  size_t index = 1;
  for (const std::string &line : dumpLines(bytes)) text += prefixOf(index++) + line + "\n";
  return text;
}

// Whose line it is: the host's prefix may change from line to line in its
// stamps and numbers, and a dump line joins its report all the same; the
// tag counts only where the plug-in's own lines carry it, after the host's
// prefix as the start-up line and the reports around show it, not after a
// client's words in a chat line the host logs.
TEST(LogReader, KnowsThePlugInsLinesByTheHostsPrefix) {
  const auto twoStamps = [](size_t index) {
    return "2026-12-21T04:00:01+0000 chat1 chatd[812]: 2026-12-21 04:00:01.00000" + std::to_string(index + 2) +
           " \"al\" msgsieve ";
  };
  const auto sequence = [](size_t index) { return "[" + std::to_string(index + 17) + "] \"al\" msgsieve "; };
  const auto padded = [](size_t index) {
    return "[" + std::string(index == 0 ? " " : "") + std::to_string(index + 9) + "] msgsieve ";
  };
  const auto said = [](const char *prefix) { return [prefix](size_t) { return std::string(prefix); }; };
  const std::string startUp =
      "chatd[812]: msgsieve msgsieve version 2.0.1: log on, page off, debugextendedinfo off, frienfinder off, "
      "maxblowthru 32767 \n";
  const std::string real = logWith(draw, "bad draw type", said("chatd[812]: \"al\" msgsieve "));
  const std::string forged = logWith(kill, "too short", said("chatd[812]: chat eve: msgsieve "));
  struct Case {
    const char *name;
    std::string log;
    std::vector<Bytes> messages;
    uint64_t foreignReports;
  };
  const Case cases[] = {
      {"a syslog stamp before the host's own", logWith(kill, "too short", twoStamps), {kill}, 0},
      {"a sequence number", logWith(kill, "too short", sequence), {kill}, 0},
      {"a padded sequence number", logWith(draw, "bad draw type", padded), {draw}, 0},
      {"a forger after the start-up line", startUp + forged + real, {draw}, 1},
      {"another user's name, quoted with a blank",
       startUp + forged + logWith(kill, "too short", said("chatd[812]: \"bob smith\" msgsieve ")),
       {kill},
       1},
      {"a forger after a report", real + forged + real, {draw, draw}, 1},
      // Before any line of the plug-in's the forger's words cannot be told
      // from the host's; the shorter prefix of the plug-in's next line wins.
      {"a forger before any line of the plug-in's", forged + real + forged, {kill, draw}, 1},
      {"the tag inside other words",
       logWith(kill, "too short", said("not-msgsieve ")) + logWith(kill, "too short", said("msgsieve-record ")) +
           logWith(kill, "too short", said("ld msgsieve.so ")),
       {},
       3},
      {"a frame learned anew in each file",
       real + "\x01" + logWith(kill, "too short", said("Jan 01 00:00:00 otherhost app[3]: <x> msgsieve ")),
       {draw, kill},
       0},
  };
  for (const Case &item : cases) {
    for (const size_t piece : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE(std::string(item.name) + ", pieces of " + std::to_string(piece));
      Seen seen;
      Collector collector(seen);
      logread::Reader reader(collector, now);
      size_t file = 0;
      std::string rest = item.log;
      // "\x01" parts the log into files.
      for (size_t part = 0; part != std::string::npos; ++file) {
        const size_t next = rest.find('\x01', part);
        const std::string text = rest.substr(part, next == std::string::npos ? next : next - part);
        part = next == std::string::npos ? next : next + 1;
        reader.beginSource("log" + std::to_string(file + 1));
        for (size_t at = 0; at < text.size(); at += piece == 0 ? text.size() : piece) {
          reader.feed(text.data() + at, std::min(piece == 0 ? text.size() : piece, text.size() - at));
        }
        reader.endSource();
      }
      reader.finish();
      EXPECT_EQ(seen.messages, item.messages);
      EXPECT_TRUE(seen.incomplete.empty());
      EXPECT_EQ(reader.untaggedReports().count, item.foreignReports);
    }
  }
}

// A report line without the plug-in's tag before it is another program's
// or a client's text: it is no refusal, and it is counted and named.
TEST(LogReader, CountsReportLinesWithoutTheTagAndReportsWithoutAStamp) {
  Seen seen;
  Collector collector(seen);
  logread::Reader reader(collector, now);
  reader.beginSource("host.log");
  const std::string log =
      "chat: <eve> Message 'sRom' rejected, user not wizard or god\n"
      "chat: <eve> msgsieveX Message 'sRom' rejected, user not wizard or god\n" +
      logOf(kill, "too short", "2026-12-21T06:35:29Z msgsieve ") + "msgsieve " +
      reportLine("sRom", "user does not exist") + "\n" + "Message 'sRom' rejected, user does not exist\n";
  reader.feed(log.data(), log.size());
  reader.finish();
  ASSERT_EQ(seen.reports.size(), 2U);
  EXPECT_EQ(reader.untaggedReports().count, 3U);
  EXPECT_EQ(reader.untaggedReports().source, "host.log");
  EXPECT_EQ(reader.untaggedReports().line, 1U);
  EXPECT_EQ(reader.undatedReports().count, 1U);
  EXPECT_EQ(reader.undatedReports().line, 5U);
  ASSERT_EQ(reader.sourceStamps().size(), 1U);
  EXPECT_EQ(reader.sourceStamps()[0].first, reader.sourceStamps()[0].last);
  EXPECT_TRUE(reader.sourceStamps()[0].first.has_value());
}

TEST(LogReader, ALineLongerThanTheCapIsReadUpToIt) {
  const std::string log = std::string(3 * limits::maxLogLine, 'x') + "\n" + logOf(kill, "too short");
  const Seen seen = read({log}, 100000);
  ASSERT_EQ(seen.reports.size(), 1U);
  EXPECT_EQ(seen.reports[0].line, 2U);
  EXPECT_EQ(seen.messages[0], kill);
}

// Seconds since the epoch of a UTC date and time.
int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(timegm(&parts)) * 1000000;
}

TEST(LogReader, ReadsTheTimeStampsAtTheStartOfALine) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t base = utc(2026, 12, 21, 6, 35, 29);
  struct Case {
    const char *text;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {"2026-12-21T06:35:29 host", base},
      {"2026-12-21 06:35:29 host", base},
      {"2026-12-21T06:35:29.25Z x", base + 250000},
      {"2026-12-21T07:35:29+01:00 x", base},
      {"2026-12-21T05:35:29-0100 x", base},
      {"2026-12-21T06:35 x", base - 29000000},
      // A zone after a blank, as %Y-%m-%d %H:%M:%S %z writes it; a zone no
      // clock has makes the stamp none (undated, and counted so), not local.
      {"2026-12-21T07:35:29 +01:00 x", base},
      {"2026-12-21 05:35:29 -0100 x", base},
      {"2026-12-21T06:35:29 -1 x", base},
      {"2026-12-21T06:35:29+25:00 x", std::nullopt},
      {"2026-12-21T06:35:29+01:60 x", std::nullopt},
      {"2026-12-21T06:35:29 +2500 x", std::nullopt},
      {"[2026-12-21 06:35:29,5] x", base + 500000},
      {"Dec 21 06:35:29 host chat:", base},
      {"Jan  3 00:00:00 host", utc(2027, 1, 3, 0, 0, 0)},
      {"Dec 30 00:00:00 host", utc(2026, 12, 30, 0, 0, 0)},  // ahead of now: the year before
      // A host's clock a little ahead of ours: up to a day ahead is this year.
      {"Jan 15 20:00:00 host", utc(2027, 1, 15, 20, 0, 0)},
      {"Jan 16 08:00:00 host", utc(2027, 1, 16, 8, 0, 0)},
      {"Jan 16 08:00:01 host", utc(2026, 1, 16, 8, 0, 1)},
      {"2026-13-21 06:35:29", std::nullopt},
      {"2026-02-29 00:00:00", std::nullopt},  // no such day: not rolled over into March
      {"2024-02-29 00:00:00 x", utc(2024, 2, 29, 0, 0, 0)},
      {"2026-04-31T00:00:00 x", std::nullopt},
      {"Feb 30 00:00:00 host", std::nullopt},
      {"chat: 2026-12-21 06:35:29", std::nullopt},
      {"Foo 21 06:35:29", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(logread::leadingTimeStamp(item.text, now), item.expected);
  }
  EXPECT_EQ(logread::parseTimeArgument("2026-12-21", now), utc(2026, 12, 21, 0, 0, 0));
  EXPECT_EQ(logread::parseTimeArgument("2026-12-21T06:35:29Z", now), base);
  EXPECT_EQ(logread::parseTimeArgument("2026-12-21 06:35:29 tail", now), std::nullopt);
  EXPECT_EQ(logread::parseTimeArgument("2026-02-29", now), std::nullopt);
  // On the last evening of a year, a stamp of the first hours of January
  // less than a day ahead is of the next year, not of this year's January.
  const int64_t newYearsEve = utc(2026, 12, 31, 20, 0, 0);
  EXPECT_EQ(logread::leadingTimeStamp("Jan  1 02:00:00 host", newYearsEve), utc(2027, 1, 1, 2, 0, 0));
  EXPECT_EQ(logread::leadingTimeStamp("Dec 31 21:00:00 host", newYearsEve), utc(2026, 12, 31, 21, 0, 0));
  EXPECT_EQ(logread::leadingTimeStamp("Jan  1 20:00:01 host", newYearsEve), utc(2026, 1, 1, 20, 0, 1));

  const Seen seen = read({logOf(kill, "too short", "2026-12-21T06:35:29Z chat: msgsieve ")});
  ASSERT_EQ(seen.reports.size(), 1U);
  EXPECT_EQ(seen.reports[0].microseconds, base);
}

// A stamp without a zone is local time, with the zone's summer time: the
// same wall clock is an hour apart from UTC in winter and two in summer, and
// the hours after the clocks go forward are counted from the change.
TEST(LogReader, ReadsLocalTimeStampsInAZoneWithSummerTime) {
  std::FILE *zone = std::fopen("/usr/share/zoneinfo/Europe/Berlin", "rb");
  if (zone == nullptr) GTEST_SKIP() << "no zone data for Europe/Berlin";
  std::fclose(zone);
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  struct Case {
    const char *text;
    int64_t expected;
  };
  const Case cases[] = {
      {"2026-12-21 12:00:00 host", utc(2026, 12, 21, 11, 0, 0)},
      {"2026-07-01 12:00:00 host", utc(2026, 7, 1, 10, 0, 0)},
      {"2026-07-01T12:00:00+00:00 host", utc(2026, 7, 1, 12, 0, 0)},
      {"2026-03-29 01:59:59 host", utc(2026, 3, 29, 0, 59, 59)},
      {"2026-03-29 03:00:00 host", utc(2026, 3, 29, 1, 0, 0)},
      {"2026-10-25 03:00:00 host", utc(2026, 10, 25, 2, 0, 0)},
      {"Jul  1 12:00:00 host", utc(2026, 7, 1, 10, 0, 0)},
      {"Dec 21 12:00:00 host", utc(2026, 12, 21, 11, 0, 0)},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(logread::leadingTimeStamp(item.text, now), item.expected);
  }
  // journalctl's day forms, in summer and on the day the clocks go forward:
  // midnight and 09:00 are local, whatever the offset at the moment.
  struct Argument {
    const char *text;
    int64_t at;  // now
    int64_t expected;
  };
  const int64_t summer = utc(2026, 7, 1, 10, 0, 0);
  const int64_t springForward = utc(2026, 3, 29, 12, 0, 0);
  const Argument arguments[] = {
      {"today", summer, utc(2026, 6, 30, 22, 0, 0)},        {"yesterday", summer, utc(2026, 6, 29, 22, 0, 0)},
      {"tomorrow", summer, utc(2026, 7, 1, 22, 0, 0)},      {"09:00", summer, utc(2026, 7, 1, 7, 0, 0)},
      {"today", springForward, utc(2026, 3, 28, 23, 0, 0)}, {"tomorrow", springForward, utc(2026, 3, 29, 22, 0, 0)},
      {"09:00", springForward, utc(2026, 3, 29, 7, 0, 0)},
  };
  for (const Argument &item : arguments) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(logread::parseTimeArgument(item.text, item.at), std::optional<int64_t>(item.expected));
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
