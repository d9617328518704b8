// msgsieve-host records: each filter picks what an independent count of the
// same records picks, -w writes exactly those records byte for byte, the
// lines and JSON objects say every field, a listed send line runs, and
// several captures (a recorder's ring among them) are read in order as one.
// And the tool's own --log, stamped with each record's time and naming its
// sender, reads back through refusals by time; replay --by-sender counts
// each sender as a plain replay of that sender's records does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_sequence.h"
#include "capture_writer.h"
#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<unsigned char>;
using toolrun::runTool;
using toolrun::ToolResult;

// One capture record in its two halves: the details that go into the fixed-size prefix, and the
// message with its own 12-byte header. Tests build vectors of these, write them out with
// captureFile, and judge the tool's answers by the same objects, so an expected value comes from
// the record's fields and not from a second run of the tool.
struct Made {
  capture::RecordDetails details;
  Bytes message;  // 12 + length bytes
};

// Microseconds since the Unix epoch. It falls on a full hour, so a limit typed as 07:10:00Z equals
// baseMicros plus ten minutes exactly, and tests can probe both sides of a limit by whole minutes.
constexpr uint64_t baseMicros = 1797836400000000;  // 2026-12-21T07:00:00Z

// Builds the details of one record. A null name means no sender: the function returns early, and
// id and room are then ignored. Otherwise rank, roomFound and propCount are derived from the
// numbers given: id 7 gives rank 1 + 7 % 3 = 2, and room 4 is found with 8 props, while room 3 is
// odd and so not found. Expected output elsewhere relies on these formulas.
capture::RecordDetails from(const char *name, int32_t id, int16_t room, uint64_t micros,
                            capture_format::LiveVerdict verdict) {
  capture::RecordDetails details;
  details.receivedMicros = micros;
  details.liveVerdict = verdict;
  if (name == nullptr) return details;
  details.senderPresent = true;
  details.userId = id;
  details.rank = 1 + id % 3;
  details.roomId = room;
  details.roomFound = room % 2 == 0;
  details.propCount = details.roomFound ? static_cast<uint16_t>(room * 2) : 0;
  // The name is stored with its length in the first byte and no terminating NUL, so it must fit in
  // details.name after that byte. nameOf reads it back the same way.
  details.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(details.name + 1, name, std::strlen(name));
  return details;
}

// Forty records from four senders (and none), in three rooms, of four type
// codes, a minute apart, with every live verdict; the fifth has no time.
std::vector<Made> mixOfRecords() {
  // The fourth name holds a blank and a byte outside ASCII, as a chat's may.
  static const char *const names[] = {"alice", "bob", "carol", "d\xe9 ve", nullptr};
  // The blank in 'bye ' is part of the code. It is here so that the filters and listings also meet
  // a type that has to be quoted on the command line.
  static const char *const types[] = {"talk", "blow", "kill", "bye "};
  // Indexed by index % 7 % 3, which runs passed, null, unknown, passed, null, unknown, passed. The
  // period of 7 shares no factor with those of the senders (5), rooms (3), types (4) or payload
  // lengths (6), so verdicts do not stay tied to one of them.
  static const capture_format::LiveVerdict verdicts[] = {
      capture_format::liveVerdictPassed, capture_format::liveVerdictNull, capture_format::liveVerdictUnknown};
  std::vector<Made> made;
  // Each property cycles with its own period, so filters cut across one another. Several tests
  // state the total of 40 in their expected text, so changing the count here means changing them
  // too. Index 4 has neither a time nor a sender, because 4 % 5 selects the null name.
  for (int index = 0; index < 40; ++index) {
    // The even ones on the minute, where a limit falls.
    const uint64_t micros =
        index == 4 ? 0 : baseMicros + uint64_t{60000000} * static_cast<uint64_t>(index) + (index % 2 == 0 ? 0 : 123);
    // Senders get the ids 100 to 103 in the order of names, so bob is 101 and the name with the
    // blank is 103. Tests select by these ids as well as by name. For the null name the id is
    // passed but ignored.
    const int who = index % 5;
    Made one;
    one.details = from(names[who], 100 + who, static_cast<int16_t>(index % 3), micros, verdicts[index % 7 % 3]);
    Bytes payload(static_cast<size_t>(index % 6));
    // The payload is 0 to 5 bytes long and starts at the record's index, so neighbouring records
    // differ in content as well as in length, and a slice that took the wrong record would not
    // compare equal.
    for (size_t at = 0; at < payload.size(); ++at) payload[at] = static_cast<unsigned char>(index + at);
    one.message = standin::packMessage(standin::typeCode(types[index % 4]), payload);
    made.push_back(std::move(one));
  }
  return made;
}

// The header that begins a version 2 capture file. It is written once per file, so the first
// record starts at offset fileHeaderSize, which the expected listings show as 16.
Bytes fileHeader() {
  unsigned char header[capture_format::fileHeaderSize];
  capture::writeFileHeader(header);
  return Bytes(header, header + sizeof header);
}

// Lays out one record as it stands in the file: the prefix at its fixed size, then the message. A
// record with a 3-byte payload therefore takes 64 + 12 + 3 = 79 bytes, which is why the listing
// test expects the second record at 16 + 79 = 95.
Bytes recordBytes(const Made &one) {
  Bytes bytes(capture_format::recordPrefixSize);
  capture::writeDetails(one.details, bytes.data());
  bytes.insert(bytes.end(), one.message.begin(), one.message.end());
  return bytes;
}

// The whole file image for a list of records, used both to make input files and as the expected
// bytes of a slice. For an empty list it is the file header alone, so a filter that takes nothing
// is expected to leave a valid capture without records, not an empty file.
std::string version2(const std::vector<Made> &records) {
  Bytes bytes = fileHeader();
  for (const Made &one : records) {
    const Bytes record = recordBytes(one);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return std::string(bytes.begin(), bytes.end());
}

// Writes the records as a version 2 capture and returns its path. An empty path asks for a new
// temporary name. Tests of a ring pass the path themselves, since there the name decides the
// reading order.
std::string captureFile(const std::vector<Made> &records, const std::string &path = "") {
  std::string where = path.empty() ? toolrun::temporaryPath(".capture") : path;
  toolrun::writeFile(where, version2(records));
  return where;
}

// Takes the length from the first byte, so names with blanks or bytes outside ASCII come back
// whole. The predicates check senderPresent before they call this, because a record without a
// sender has no name to compare.
std::string nameOf(const Made &one) {
  return std::string(reinterpret_cast<const char *>(one.details.name + 1), one.details.name[0]);
}

// Copies the first four message bytes into an integer in the machine's own byte order, which makes
// the result comparable with standin::typeCode. The copy avoids reading a 32-bit value through a
// byte pointer, which need not be aligned.
uint32_t typeOf(const Made &one) {
  uint32_t type = 0;
  std::memcpy(&type, one.message.data(), sizeof type);
  return type;
}

// Fixes the time zone for tests whose expected text holds local times. The aliases made from it
// below (RecordsFilters, ToolLog, BySender and others) share this set-up and differ only in the
// suite name that gtest reports.
class InUtc : public ::testing::Test {
 protected:
  // The last argument overwrites a TZ already set, so the expected +00:00 stamps do not depend on
  // the machine that runs the tests.
  void SetUp() override { setenv("TZ", "UTC", 1); }
  // Runs after each test, also when an assertion ended it early, so a test may switch TZ halfway,
  // as the listing test does, without affecting the next one. The variable is removed and not put
  // back to an earlier value.
  void TearDown() override { unsetenv("TZ"); }
};

using RecordsFilters = InUtc;

// Every filter, alone and together, against the records' own fields: the
// count says how many, and the slice holds exactly those records.
TEST_F(RecordsFilters, EachPicksWhatAnIndependentCountPicks) {
  const std::vector<Made> records = mixOfRecords();
  const std::string path = captureFile(records);
  const uint64_t minute = 60000000;
  struct Case {
    std::vector<std::string> options;
    std::function<bool(const Made &)> picks;
  };
  // Each case pairs the options as typed with a predicate over the record's own fields. The two
  // must be changed together. The lambdas that use minute capture it by reference, which is sound
  // because cases and minute live in the same scope.
  const std::vector<Case> cases = {
      {{}, [](const Made &) { return true; }},
      {{"--since", "2026-12-21T07:10:00Z"},
       [&](const Made &one) { return one.details.receivedMicros >= baseMicros + 10 * minute; }},
      {{"--until", "2026-12-21T07:10:00Z"},
       [&](const Made &one) {
         // The record without a time holds 0, which would pass a bare "earlier than" test, so it
         // is ruled out explicitly: --until does not take untimed records. --since needs no such
         // check, since 0 lies below its limit. The record at index 10 falls on 07:10:00 exactly
         // and belongs to --since, not to --until.
         return one.details.receivedMicros != 0 && one.details.receivedMicros < baseMicros + 10 * minute;
       }},
      {{"--sender", "bob"}, [](const Made &one) { return one.details.senderPresent && nameOf(one) == "bob"; }},
      {{"--sender", "103"}, [](const Made &one) { return one.details.senderPresent && one.details.userId == 103; }},
      {{"--sender", "nobody"}, [](const Made &one) { return !one.details.senderPresent; }},
      {{"--room", "2"}, [](const Made &one) { return one.details.senderPresent && one.details.roomId == 2; }},
      {{"--type", "kill"}, [](const Made &one) { return typeOf(one) == standin::typeCode("kill"); }},
      {{"--type", "'bye '", "--type", "talk"},
       [](const Made &one) {
         // The same filter given twice takes records that match either value. The inner quotes of
         // 'bye ' belong to the value the tool receives, as no shell strips them here.
         return typeOf(one) == standin::typeCode("bye ") || typeOf(one) == standin::typeCode("talk");
       }},
      {{"--verdict", "passed"},
       [](const Made &one) { return one.details.liveVerdict == capture_format::liveVerdictPassed; }},
      {{"--verdict", "null"},
       [](const Made &one) { return one.details.liveVerdict == capture_format::liveVerdictNull; }},
      {{"--verdict", "unrecorded"},
       [](const Made &one) { return one.details.liveVerdict == capture_format::liveVerdictUnknown; }},
      {{"--since", "2026-12-21 07:05", "--until", "2026-12-21 07:30", "--room", "1", "--verdict", "passed"},
       [&](const Made &one) {
         // Different filters must all hold. The limits here carry no zone and are read as local
         // time, which the fixture has set to UTC. From 07:05 up to but not including 07:30, in
         // room 1, with a passed verdict and a sender, the indexes 7, 10, 13 and 28 remain: four
         // records.
         return one.details.receivedMicros >= baseMicros + 5 * minute &&
                one.details.receivedMicros < baseMicros + 30 * minute && one.details.senderPresent &&
                one.details.roomId == 1 && one.details.liveVerdict == capture_format::liveVerdictPassed;
       }},
  };
  for (const Case &each : cases) {
    std::vector<Made> picked;
    std::copy_if(records.begin(), records.end(), std::back_inserter(picked), each.picks);
    std::string label;
    for (const std::string &option : each.options) label += option + " ";
    SCOPED_TRACE(label);
    // The element at index 1 is the mode and is replaced for each of the runs below, while the
    // filter options and the path stay in place behind it.
    std::vector<std::string> arguments = {"records", "--count"};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    arguments.push_back(path);
    ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The count of records read is 40 for each of these cases: a filter on fields cannot end the
    // reading early, even when the records it takes all come near the start.
    EXPECT_EQ(result.out, std::to_string(picked.size()) + " records selected (of 40 read)\n");
    const std::string slice = toolrun::temporaryPath(".capture");
    arguments[1] = "--write-capture=" + slice;
    result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::to_string(picked.size()) + " records written to " + slice + " (of 40 read)\n");
    // Comparing whole files checks the header, the order of the records and each prefix and
    // message at once, so a slice that decoded and re-encoded a field differently would fail.
    EXPECT_EQ(toolrun::readFile(slice), version2(picked));
    // --first stops after so many of those selected.
    arguments[1] = "--first=3";
    // Puts --count back in front of --first=3, which now holds the mode's place. Without it the
    // run would list records instead of counting them.
    arguments.insert(arguments.begin() + 1, "--count");
    result = runTool(arguments);
    // Only the leading number is compared, because the number of records read now depends on where
    // the third match lies. A filter that takes fewer than three records still reports its full
    // count.
    EXPECT_EQ(result.out.substr(0, result.out.find(' ')), std::to_string(std::min<size_t>(picked.size(), 3)));
  }
}

// Record numbers, byte offsets and any-of filters at their edges, each
// against the records picked here, alone and together with the rest.
TEST_F(RecordsFilters, NumbersOffsetsAndAnyOfPickWhatAnIndependentCountPicks) {
  const std::vector<Made> records = mixOfRecords();
  const std::string path = captureFile(records);
  // The offset at which each record begins, worked out from the sizes alone. The first payloads
  // are 0, 1, 2, 3 and 4 bytes long, so the offsets begin 16, 92, 169, 247, 326, 406. The tool
  // must reach the same numbers by reading the file.
  std::vector<uint64_t> offsets;
  uint64_t at = capture_format::fileHeaderSize;
  for (const Made &one : records) {
    offsets.push_back(at);
    at += capture_format::recordPrefixSize + one.message.size();
  }
  struct Case {
    std::vector<std::string> options;
    std::function<bool(const Made &, size_t)> picks;  // the record and its number, from 1
  };
  // Number and offset ranges include both ends: from offsets[3] to offsets[5], which is 247-406,
  // takes records 4, 5 and 6. Overlapping ranges such as 5-8 and 7-12 take a shared record once,
  // and a range past the end, 41-50, takes nothing without being an error.
  const std::vector<Case> cases = {
      {{"--numbers", "1"}, [](const Made &, size_t number) { return number == 1; }},
      {{"--numbers", "1-3,40"}, [](const Made &, size_t number) { return number <= 3 || number == 40; }},
      {{"--numbers", "39-"}, [](const Made &, size_t number) { return number >= 39; }},
      {{"--numbers", "41-50"}, [](const Made &, size_t) { return false; }},
      {{"--numbers", "5-8", "--numbers", "7-12"},
       [](const Made &, size_t number) { return number >= 5 && number <= 12; }},
      {{"--offsets", std::to_string(offsets[0]) + "," + std::to_string(offsets[39])},
       [](const Made &, size_t number) { return number == 1 || number == 40; }},
      // An offset inside a record takes none; a range takes the records that begin in it.
      {{"--offsets", std::to_string(offsets[3] + 1)}, [](const Made &, size_t) { return false; }},
      {{"--offsets", std::to_string(offsets[3]) + "-" + std::to_string(offsets[5])},
       [](const Made &, size_t number) { return number >= 4 && number <= 6; }},
      {{"--offsets", "0-15"}, [](const Made &, size_t) { return false; }},
      {{"--sender", "bob", "--sender", "103", "--sender", "nobody"},
       [](const Made &one, size_t) {
         // The three values match in three different ways: bob by name, 103 by id, and nobody by
         // the absence of a sender. Testing for absence first keeps the name and id from being
         // read on a record that has none.
         return !one.details.senderPresent || nameOf(one) == "bob" || one.details.userId == 103;
       }},
      {{"--room", "0", "--room", "2"},
       [](const Made &one, size_t) {
         // A record without a sender is in no room, so --room 0 must not take it merely because 0
         // looks like an unset value. Hence the check of senderPresent before the room id.
         return one.details.senderPresent && (one.details.roomId == 0 || one.details.roomId == 2);
       }},
      {{"--verdict", "passed", "--verdict", "unrecorded"},
       [](const Made &one, size_t) { return one.details.liveVerdict != capture_format::liveVerdictNull; }},
      {{"--numbers", "10-30", "--sender", "alice", "--sender", "carol", "--type", "talk", "--type", "kill"},
       [](const Made &one, size_t number) {
         // Values of one filter widen the choice and different filters narrow it. Numbers 10 to 30
         // from alice or carol, of type talk or kill, leave the indexes 10, 12, 20 and 22, which
         // are the record numbers 11, 13, 21 and 23.
         return number >= 10 && number <= 30 && one.details.senderPresent &&
                (nameOf(one) == "alice" || nameOf(one) == "carol") &&
                (typeOf(one) == standin::typeCode("talk") || typeOf(one) == standin::typeCode("kill"));
       }},
  };
  for (const Case &each : cases) {
    std::vector<Made> picked;
    for (size_t index = 0; index < records.size(); ++index) {
      // Record numbers count from 1 while the vector counts from 0, hence index + 1. For --numbers
      // 1 the predicate must see the first record as 1.
      if (each.picks(records[index], index + 1)) picked.push_back(records[index]);
    }
    std::string label;
    for (const std::string &option : each.options) label += option + " ";
    SCOPED_TRACE(label);
    const std::string slice = toolrun::temporaryPath(".capture");
    std::vector<std::string> arguments = {"records", "--write-capture=" + slice};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    arguments.push_back(path);
    ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(toolrun::readFile(slice), version2(picked));
    // --skip leaves out the first of those, --first stops after so many.
    arguments[1] = "--skip=2";
    // The two insertions go in front of --skip=2, giving --write-capture, --first=3, --skip=2,
    // then the filters and the path. The second slice has a name of its own, since an existing
    // output is not replaced without --force.
    arguments.insert(arguments.begin() + 1, "--first=3");
    arguments.insert(arguments.begin() + 1, "--write-capture=" + slice + ".2");
    result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The expected part is the third to fifth of the picked records: skipping is applied before
    // --first counts. Both ends are clamped, so with 4 picked the range is the last two, and with
    // 2 or fewer it is empty and the expected file is the header alone. Within this loop the name
    // from hides the function of that name.
    const auto from = picked.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(2, picked.size()));
    const auto to = from + static_cast<std::ptrdiff_t>(std::min<size_t>(3, static_cast<size_t>(picked.end() - from)));
    EXPECT_EQ(toolrun::readFile(slice + ".2"), version2(std::vector<Made>(from, to)));
  }
  // The reading stops past the last number asked for.
  EXPECT_EQ(runTool({"records", "--count", "--numbers", "2-3", path}).out, "2 records selected (of 3 read)\n");
}

// Each value is refused as a whole with exit status 2, a message that names the option, and
// nothing on standard output. The exact texts are part of the check, so rewording a message in the
// tool means changing it here. An empty value is refused even when a good value of the same option
// stands beside it.
TEST_F(RecordsFilters, BadValuesAreNamed) {
  const std::string path = captureFile(mixOfRecords());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--verdict", "refused"},
       "msgsieve-host: --verdict refused: a capture records only whether the message passed; write null for a "
       "message refused or dropped live (replay tells the two apart)\n"},
      {{"--verdict", "maybe"},
       "msgsieve-host: --verdict 'maybe': write passed, null (refused or dropped) or unrecorded\n"},
      {{"--first", "0"}, "msgsieve-host: --first '0': write a number of records from 1\n"},
      {{"--room", "40000"}, "msgsieve-host: --room '40000': write a room id from -32768 to 32767\n"},
      {{"--type", "tlk"},
       "msgsieve-host: --type tlk: write four characters (talk), quoted when one is a blank ('bye '), or 0x and up "
       "to eight hex digits\n"},
      {{"--sender", "99999999999"},
       "msgsieve-host: --sender 99999999999: a user id lies from -2147483648 to 2147483647\n"},
      {{"--numbers", "0-5"},
       "msgsieve-host: --numbers '0-5': write numbers from 1 and ranges, comma-separated: 1-100,250,900-\n"},
      {{"--numbers", "9-3"},
       "msgsieve-host: --numbers '9-3': write numbers from 1 and ranges, comma-separated: 1-100,250,900-\n"},
      {{"--numbers", "1,,2"},
       "msgsieve-host: --numbers '1,,2': write numbers from 1 and ranges, comma-separated: 1-100,250,900-\n"},
      {{"--offsets", "x"},
       "msgsieve-host: --offsets 'x': write offsets and ranges, comma-separated: 299,1000-2000,5000-\n"},
      {{"--skip", "-1"}, "msgsieve-host: --skip '-1': write a number of records\n"},
      {{"--sender", "bob", "--sender", ""},
       "msgsieve-host: --sender needs a user; it is empty\nTry 'msgsieve-host --help' for more information.\n"},
      {{"--fields", "type,,length"},
       "msgsieve-host: --fields: an empty name is not a field; they are "
       "capture,offset,time,micros,sender,room,verdict,type,code,length,message,payload,text,send\n"},
      {{"--fields", "typ"},
       "msgsieve-host: --fields: 'typ' is not a field; they are "
       "capture,offset,time,micros,sender,room,verdict,type,code,length,message,payload,text,send\n"},
  };
  for (const auto &[options, error] : cases) {
    // The capture given last is readable and valid, so the option alone can be the cause of the
    // refusal.
    std::vector<std::string> arguments = {"records"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(path);
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 2) << options[0];
    EXPECT_EQ(result.err, error);
    EXPECT_EQ(result.out, "");
  }
}

using RecordsListing = InUtc;

// Three records cover the forms a field can take: a plain one, one whose name needs escaping and
// which has no time and no room found, and one with no sender and a type that is not printable
// text. The same file is then read as lines, as JSON and with chosen members.
TEST_F(RecordsListing, LinesAndObjectsSayEveryField) {
  std::vector<Made> records(3);
  records[0].details = from("eve", 7, 4, baseMicros + 5, capture_format::liveVerdictPassed);
  records[0].message = standin::packMessage(standin::typeCode("talk"), Bytes{'h', 'i', 0});
  // The blank and the quote keep this name out of a user line, so the send line goes by the user
  // id instead: user8. The time 0 is listed as a dash, and the odd room number means not found, so
  // props is a dash too.
  records[1].details = from("a b\"c", 8, 3, 0, capture_format::liveVerdictNull);
  // Nine bytes of 'A' without a closing NUL: the send line gives them as quoted text and not in
  // the chat form, which stands for text with its NUL, and the JSON member text is null.
  records[1].message = standin::packMessage(standin::typeCode("bye "), Bytes(9, 0x41));
  records[2].details = from(nullptr, 0, 0, baseMicros, capture_format::liveVerdictUnknown);
  records[2].message = standin::packMessage(0x00000001, Bytes{});
  const std::string path = captureFile(records);
  ToolResult result = runTool({"records", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "2026-12-21T07:00:00.000005+00:00 \"eve\" id=7 rank=2 room=4 props=8 passed 'talk' 3\t"
            "send eve 'talk' chat hi\n"
            "- \"a b\\\"c\" id=8 rank=3 room=3 props=- null 'bye ' 9\tsend user8 'bye ' text \"AAAAAAAAA\"\n"
            "2026-12-21T07:00:00.000000+00:00 nobody room=- unrecorded 0x00000001 0\tsend nobody 0x00000001\n");
  // Five hours west of UTC: the same instant must now be printed as 02:00 with the offset -05:00,
  // while the micros member stays the same. The zone holds for the rest of the test and is removed
  // by TearDown.
  setenv("TZ", "EST5", 1);
  result = runTool({"records", "--first", "1", "--format=json", path});
  // The message member begins with klat because the type code is stored as a little-endian
  // integer, and its length 3 follows as the next four bytes. The payload is in base64: the bytes
  // of "hi" and its NUL become aGkA, while text leaves the NUL off.
  EXPECT_EQ(result.out,
            "{\"capture\": \"" + path +
                "\", \"offset\": 16, \"time\": \"2026-12-21T02:00:00.000005-05:00\", \"micros\": 1797836400000005, "
                "\"sender\": {\"name\": \"eve\", \"id\": 7, \"rank\": 2, \"operator\": 0, \"loggedon\": 0}, "
                "\"room\": {\"id\": 4, \"found\": true, \"props\": 8}, \"verdict\": \"passed\", \"type\": \"talk\", "
                "\"code\": 1952541803, \"length\": 3, \"message\": \"klat\\u0003\\u0000\\u0000\\u0000\\u0000\\u0000"
                "\\u0000\\u0000hi\\u0000\", \"payload\": \"aGkA\", \"text\": \"hi\", \"send\": \"send eve 'talk' chat "
                "hi\"}\n");
  result = runTool({"records", "--format=json", "--sender", "nobody", path});
  // The offset is that of the record in the file, not among those selected: 16 for the header, 79
  // for the first record and 85 for the second (64 + 12 + 9) give 180.
  EXPECT_EQ(result.out, "{\"capture\": \"" + path +
                            "\", \"offset\": 180, \"time\": \"2026-12-21T02:00:00.000000-05:00\", \"micros\": "
                            "1797836400000000, \"sender\": null, \"room\": null, \"verdict\": \"unrecorded\", "
                            "\"type\": \"\\u0000\\u0000\\u0000\\u0001\", \"code\": 1, \"length\": 0, \"message\": "
                            "\"\\u0001\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\", "
                            "\"payload\": \"\", \"text\": null, \"send\": \"send nobody 0x00000001\"}\n");
  // --fields keeps the members it names, in the object's order.
  result = runTool({"records", "--format=json", "--fields", "text,type,offset", path});
  // The names were asked for as text, type, offset, and come back in the order of the full object.
  // A script can therefore rely on one order however the option was typed.
  EXPECT_EQ(result.out,
            "{\"offset\": 16, \"type\": \"talk\", \"text\": \"hi\"}\n"
            "{\"offset\": 95, \"type\": \"bye \", \"text\": null}\n"
            "{\"offset\": 180, \"type\": \"\\u0000\\u0000\\u0000\\u0001\", \"text\": null}\n");
  result = runTool({"records", "--fields", "type", path});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err,
            "msgsieve-host: --fields chooses the members of the JSON Lines: give it with --format=json, "
            "without --count or --write-capture\n");
  // A version 1 capture says nothing but the message; filters on what only
  // a version 2 record says take none of its records.
  const std::string version1 = toolrun::temporaryPath(".capture");
  // A version 1 capture is the bare messages one after another, without a file header or record
  // prefixes, so the bytes of one message make a complete file.
  toolrun::writeFile(version1, std::string(records[0].message.begin(), records[0].message.end()));
  result = runTool({"records", version1});
  // With no recorded details the line has no time, name, room or verdict, and the send line falls
  // back to the name sender.
  EXPECT_EQ(result.out, "'talk' 3\tsend sender 'talk' chat hi\n");
  result = runTool({"records", "--count", "--verdict", "passed", version1});
  EXPECT_EQ(result.out, "0 records selected (of 1 read)\n");
}

// The send line of a listing, under a user line, is a scenario that run
// takes as it stands and that sends the same bytes.
// Bytes from base64, as `base64 -d` reads them.
Bytes fromBase64(std::string_view text) {
  // A character's position in this string is its 6-bit value, so the order must not change. The
  // decoder expects text made of these characters and the closing '=' alone, with no line breaks.
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes bytes;
  uint32_t bits = 0;
  int held = 0;
  for (const char character : text) {
    if (character == '=') break;
    bits = (bits << 6U) | static_cast<uint32_t>(alphabet.find(character));
    held += 6;
    // Six bits come in per character and eight go out per byte. For "aGkA", the a gives 26 and the
    // G gives 6: 26 * 64 + 6 = 1670, twelve bits held, and 1670 >> 4 = 104, which is h, with four
    // bits left for the next byte. Bits already used stay higher up in the integer and are dropped
    // by the cast to a byte.
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<unsigned char>(bits >> static_cast<unsigned>(held)));
    }
  }
  return bytes;
}

// A message of every type, with the bytes a readable form could get wrong:
// NUL, quotes, the backslash, 0x80 to 0xFF, runs and text.
std::vector<Made> everyTypeWithOddBytes() {
  static const char *const types[] = {
      "ping", "pong", "bye ", "nRom", "opSn", "rLst", "uLst", "navR", "opSd", "kill", "lock", "unlo", "uLoc", "sSta",
      "coLs", "pLoc", "nPrp", "qAst", "qFil", "susr", "usrN", "autr", "gmsg", "rmsg", "smsg", "dPrp", "mPrp", "sRom",
      "usrC", "usrF", "usrP", "usrD", "blow", "draw", "rAst", "sInf", "regi", "talk", "whis", "xtlk", "xwis"};
  // The length is given because the text holds NUL bytes, at which a plain string would end. The
  // literal is split after \0 because the digits 07 that follow would otherwise be read as part of
  // one octal escape. Any edit to the text must keep the 36 in step.
  const std::string_view odd(
      "\x05say \"hi\" \\ \0"
      "07caf\xe9\x80\xff\0\0\0\0\0\0\0\0\0\x7f NAME",
      36);
  std::vector<Made> made;
  for (size_t index = 0; index < std::size(types); ++index) {
    Made one;
    one.details = from("eve", 7, 4, baseMicros + index, capture_format::liveVerdictPassed);
    // Each payload is a leading part of the odd bytes followed by all of them. Index 0 gives 36
    // bytes, index 35 gives 35 + 36 = 71, and index 36 starts again at 36. So the awkward bytes
    // meet each type at a different place, as they would land differently in its fields.
    Bytes payload(odd.begin(), odd.begin() + static_cast<std::ptrdiff_t>(index % odd.size()));
    payload.insert(payload.end(), odd.begin(), odd.end());
    one.message = standin::packMessage(standin::typeCode(types[index]), payload);
    made.push_back(std::move(one));
  }
  // Chat as the chat part packs it.
  Made chat;
  chat.details = from("eve", 7, 4, baseMicros, capture_format::liveVerdictPassed);
  // Fourteen characters and the NUL, counted explicitly so that the NUL is part of the payload.
  // This is the one record whose send line is checked in its readable chat form.
  const std::string_view hello("hello number 0\0", 15);
  chat.message = standin::packMessage(standin::typeCode("talk"), Bytes(hello.begin(), hello.end()));
  made.push_back(chat);
  return made;
}

// A round trip: the records are listed, the send lines are run as a scenario that writes a new
// capture, and the payloads of that capture are compared with those first packed. The listing's
// own base64 is held against the same bytes, so a mistake shared by the two outputs would still
// show.
TEST_F(RecordsListing, EverySendLineRunsBackToTheSameBytesAndThePayloadDecodesToThem) {
  const std::vector<Made> records = everyTypeWithOddBytes();
  const std::string path = captureFile(records);
  const ToolResult listed = runTool({"records", path});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // The send lines name eve as their sender, so the scenario has to introduce that user before the
  // first of them.
  std::string scenario = "user eve\n";
  std::istringstream lines(listed.out);
  // A listing line holds the description, a tab, and then the send line, so what follows the first
  // tab is taken. This works because the payload's own control characters are not printed raw in
  // front of it.
  for (std::string line; std::getline(lines, line);) scenario += line.substr(line.find('\t') + 1) + "\n";
  EXPECT_NE(scenario.find("send eve 'talk' chat hello number 0\n"), std::string::npos) << scenario;
  const std::string written = toolrun::temporaryPath(".capture");
  const ToolResult run = runTool({"run", "-w", written, toolrun::scenarioFile(scenario)});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const ToolResult rerun = runTool({"records", "--format=json", "--fields", "payload", written});
  const ToolResult original = runTool({"records", "--format=json", "--fields", "type,payload,send", path});
  std::istringstream again(rerun.out);
  std::istringstream first(original.out);
  size_t index = 0;
  // Walks both outputs in step, one line per record. The loop ends with the shorter of the two, so
  // a missing line does not fail here; the count after the loop catches it.
  for (std::string line, originalLine; std::getline(again, line) && std::getline(first, originalLine); ++index) {
    ASSERT_LT(index, records.size());
    // The 12 skipped here are the message header: the type, the length and a third 4-byte word.
    const Bytes payload(records[index].message.begin() + 12, records[index].message.end());
    const auto payloadOf = [](const std::string &object) {
      // This 12 is the length of the text "payload": " up to and including the opening quote, and
      // has nothing to do with the message header of the same size. Base64 contains no quote, so
      // the next quote ends the value.
      const size_t at = object.find("\"payload\": \"") + 12;
      return fromBase64(object.substr(at, object.find('"', at) - at));
    };
    EXPECT_EQ(payloadOf(line), payload) << originalLine;
    EXPECT_EQ(payloadOf(originalLine), payload) << originalLine;
  }
  // Without this check an empty output would pass, since the loop would compare nothing.
  EXPECT_EQ(index, records.size());
}

// A slice to a full disk counts what reached it: nothing.
TEST(RecordsSlice, AFailedWriteCountsOnlyWholeRecordsWritten) {
  // On Linux /dev/full can be opened but refuses each write with "No space left on device". The
  // run selects all 40 records before the failure shows, yet must report 0 written. The exit
  // status is 1, for output that failed, and not the 2 used for wrong arguments.
  const ToolResult result = runTool({"records", "-w", "/dev/full", captureFile(mixOfRecords())});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "0 records written to /dev/full (of 40 read)\nstopped by a failed write after 40 records\n");
  EXPECT_EQ(result.err, "msgsieve-host: cannot write /dev/full: No space left on device\n");
}

// A slice is an output like any other: made for the owner alone, an existing
// file replaced only with --force; its JSON document names the inputs, the
// totals and the capture with the records it holds whole.
TEST(RecordsSlice, IsMadeForTheOwnerAloneAndReplacedOnlyWithForce) {
  const std::string path = captureFile(mixOfRecords());
  const std::string slice = toolrun::temporaryPath(".capture");
  // With the mask cleared, the mode found on the file is the one the tool asked for. Under a
  // strict mask such as 077 a tool asking for 0666 would also end at 0600 and the check would
  // prove nothing. The mask belongs to the whole test process, so it is put back as soon as the
  // tool has ended.
  const mode_t previous = umask(0);
  ToolResult result = runTool({"records", "--format=json", "--type=talk", "-w", slice, path});
  umask(previous);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  struct stat status {};
  ASSERT_EQ(stat(slice.c_str(), &status), 0);
  // The mask 07777 keeps the set-user-id, set-group-id and sticky bits in the comparison as well
  // as the nine permission bits.
  EXPECT_EQ(status.st_mode & 07777U, 0600U);
  const std::string written = toolrun::readFile(slice);
  const std::string document = "{\n  \"version\": 1,\n  \"command\": \"records\",\n  \"inputs\": {\"files\": [\"" +
                               path + "\"]},\n  \"total\": {\"read\": 40, \"selected\": ";
  EXPECT_EQ(result.out.substr(0, document.size()), document);
  // Reads the digits that follow the fixed beginning, so that the same number can be demanded
  // twice below: as the records selected and as the records written. The final check against "0"
  // keeps an empty slice from passing.
  const std::string selected =
      result.out.substr(document.size(), result.out.find_first_not_of("0123456789", document.size()) - document.size());
  EXPECT_EQ(result.out, document + selected + "},\n  \"capture\": {\"file\": \"" + slice +
                            "\", \"written\": " + selected + "},\n  \"complete\": true,\n  \"errors\": []\n}\n");
  EXPECT_NE(selected, "0");

  // A refused run leaves the earlier slice as it was, which is why its bytes were kept in written
  // above. No filter is given here, so a slice written in spite of the refusal would hold 40
  // records and differ.
  result = runTool({"records", "-w", slice, path});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(toolrun::readFile(slice), written);
  // --force is accepted although nothing is written. The document then has no capture member,
  // unlike the one above.
  result = runTool({"records", "--force", "--count", "--format=json", path});
  EXPECT_EQ(result.out, "{\n  \"version\": 1,\n  \"command\": \"records\",\n  \"inputs\": {\"files\": [\"" + path +
                            "\"]},\n  \"total\": {\"read\": 40, \"selected\": 40},\n  \"complete\": true,\n"
                            "  \"errors\": []\n}\n");
  result = runTool({"records", "-f", "-w", slice, path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "40 records written to " + slice + " (of 40 read)\n");
}

TEST(RecordsOrder, ARingIsReadOldestFirstWhereItsFirstFileStands) {
  // Each pair is the order given and the order expected. The suffixes sort as numbers, so r.10
  // comes after r.2. A ring takes the place of whichever of its files was named first, and
  // unrelated files keep their order. The suffix .01 is not taken for a ring number, so x.01 stays
  // ahead of x.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"r", "r.1", "r.10", "r.2"}, {"r", "r.1", "r.2", "r.10"}},
      {{"d/r.2", "other", "d/r", "d/r.1"}, {"d/r", "d/r.1", "d/r.2", "other"}},
      {{"b", "a"}, {"b", "a"}},
      {{"x.01", "x", "-"}, {"x.01", "x", "-"}},
      {{"a.b.3", "a.b"}, {"a.b", "a.b.3"}},
  };
  for (const auto &[given, expected] : cases) EXPECT_EQ(capture::readingOrder(given), expected) << given[0];
}

// Four files of a ring, given as a shell's glob orders them, read back as
// one capture: every record once, in the order recorded, and a slice of
// them all is one capture.
TEST_F(RecordsListing, SeveralCapturesAreReadInOrderAsOne) {
  const std::vector<Made> records = mixOfRecords();
  const std::string base = toolrun::temporaryPath(".capture");
  // Listed oldest first: ten records go into each file in this order. The suffix .10 stands last
  // here though a sort by characters would put it before .2, which is the order the commands below
  // are given.
  const std::vector<std::string> names = {base, base + ".1", base + ".2", base + ".10"};
  for (size_t file = 0; file < names.size(); ++file) {
    captureFile(std::vector<Made>(records.begin() + static_cast<std::ptrdiff_t>(file * 10),
                                  records.begin() + static_cast<std::ptrdiff_t>(file * 10 + 10)),
                names[file]);
  }
  const std::string slice = toolrun::temporaryPath(".capture");
  const ToolResult result = runTool({"records", "-w", slice, names[0], names[1], names[3], names[2]});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The changed order is announced on standard error, so standard output and the slice stay free
  // of it, and the run still counts as a success.
  EXPECT_EQ(result.err, "msgsieve-host: reading the captures oldest first, as the recorder names them: " + names[0] +
                            " " + names[1] + " " + names[2] + " " + names[3] + "\n");
  EXPECT_EQ(toolrun::readFile(slice), version2(records));
  // replay reads the ring as one capture too: the same table, and the same
  // log lines in the same order, as of the one capture they make.
  const std::string ringLog = toolrun::temporaryPath(".log");
  const std::string oneLog = toolrun::temporaryPath(".log");
  const ToolResult ring = runTool({"replay", "--by-sender", "-l", ringLog, names[3], names[1], names[0], names[2]});
  const ToolResult one = runTool({"replay", "--by-sender", "-l", oneLog, slice});
  EXPECT_EQ(ring.exitCode, 0) << ring.err;
  // Takes out the one line that reports how fast the messages went, because that figure differs
  // from run to run. It finds the phrase, steps back to the start of its line and joins what lies
  // before and after.
  const auto withoutRate = [](const std::string &out) {
    const size_t rate = out.find(" messages (");
    const size_t lineStart = out.rfind('\n', rate) + 1;
    return out.substr(0, lineStart) + out.substr(out.find('\n', rate) + 1);
  };
  EXPECT_EQ(withoutRate(ring.out), withoutRate(one.out));
  // The lines of the messages with a sender: the others (the start-up line,
  // the record without a time) carry the clock's time.
  const auto sendersLines = [](const std::string &log) {
    std::string kept;
    std::istringstream lines(log);
    // A stamp followed directly by an opening quote marks a line with a sender's name. Lines
    // stamped with the current time for want of a name are left out, as they could not be equal in
    // two runs.
    for (std::string line; std::getline(lines, line);) {
      if (line.find("+00:00 \"") != std::string::npos) kept += line + "\n";
    }
    return kept;
  };
  const std::string ringLines = sendersLines(toolrun::readFile(ringLog));
  // The fixed count keeps two logs without a single such line from passing as equal, and it
  // changes if the mix of records or the number of lines per refusal does.
  EXPECT_EQ(std::count(ringLines.begin(), ringLines.end(), '\n'), 46);
  EXPECT_EQ(ringLines, sendersLines(toolrun::readFile(oneLog)));
  // A version 1 capture does not join a version 2 one.
  const std::string version1 = toolrun::temporaryPath(".v1");
  toolrun::writeFile(version1, std::string(records[0].message.begin(), records[0].message.end()));
  const std::string unwritten = toolrun::temporaryPath(".capture");
  const ToolResult mixed = runTool({"records", "-w", unwritten, names[0], version1});
  // The order matters for the text: the version 2 file is read first, so the version 1 file is
  // named as the one that does not fit. The check below that no output file exists shows that the
  // inputs are examined before the slice is made.
  EXPECT_EQ(mixed.exitCode, 2);
  EXPECT_EQ(mixed.err, "msgsieve-host: " + version1 +
                           " is a version 1 capture and those before it are of version 2: one capture holds records "
                           "of one version\n");
  EXPECT_NE(access(unwritten.c_str(), F_OK), 0) << "refused before anything is written";

  // Captures one after the other in a stream (cat live live.1 | ...) are
  // read in turn; a capture given twice, by any name, is refused.
  const std::string both = toolrun::readFile(names[0]) + toolrun::readFile(names[1]);
  const std::string streamed = toolrun::temporaryPath(".capture");
  const ToolResult fromStream = runTool({"records", "-w", streamed, "-"}, both, true);
  EXPECT_EQ(fromStream.exitCode, 0) << fromStream.err;
  EXPECT_EQ(toolrun::readFile(streamed),
            version2(std::vector<Made>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(20))));
  const std::string link = toolrun::temporaryPath(".link");
  // A hard link gives the file a second name that no comparison of paths would connect with the
  // first, while the dotted path below names the same file through an extra "/./". The leading ::
  // is needed because the variable link hides the system call.
  ASSERT_EQ(::link(names[0].c_str(), link.c_str()), 0);
  const std::string dotted = names[0].substr(0, names[0].rfind('/')) + "/./" + names[0].substr(names[0].rfind('/') + 1);
  struct Twice {
    std::vector<std::string> arguments;
    std::string err;
  };
  // The three ways to give one capture twice: another spelling of the path, another link to the
  // file, and standard input named twice. The message repeats both names as typed, so the user can
  // see which two arguments are meant.
  for (const Twice &item : {
           Twice{{"records", "--count", names[0], dotted}, names[0] + " and " + dotted},
           Twice{{"replay", names[0], link}, names[0] + " and " + link},
           Twice{{"replay", "-", "-"}, "- and -"},
       }) {
    SCOPED_TRACE(item.arguments[1]);
    const ToolResult twice = runTool(item.arguments, both);
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_EQ(twice.err, "msgsieve-host: " + item.err + " are the same file; give each capture once\n");
    EXPECT_EQ(twice.out, "");
  }
}

using ToolLog = InUtc;

// Three refusals a minute apart from two senders, and one passed message:
// each log line begins with its record's time and, for a message's report,
// its sender's name; refusals then places them by time.
TEST_F(ToolLog, LinesCarryTheRecordsTimeAndSenderAndReadBackByTime) {
  // Two payload bytes are too few for the 'kill' message, so it is refused as too short. The dump
  // in the expected log shows them at its end as 0100.
  const Bytes tooShort = {1, 0};
  std::vector<Made> records(4);
  records[0].details = from("eve", 7, 0, baseMicros + 1, capture_format::liveVerdictNull);
  records[1].details = from("a\"b", 8, 0, baseMicros + 60000000, capture_format::liveVerdictNull);
  records[2].details = from("eve", 7, 0, baseMicros + 120000000, capture_format::liveVerdictPassed);
  records[3].details = from("eve", 7, 0, baseMicros + 120500000, capture_format::liveVerdictNull);
  // All four messages are made refusable first, and the third is then replaced by a 'ping' that
  // passes. A passed message leaves no line in the log, so the expected text jumps from 07:01 to
  // 07:02:00.5.
  for (Made &one : records) one.message = standin::packMessage(standin::typeCode("kill"), tooShort);
  records[2].message = standin::packMessage(standin::typeCode("ping"), Bytes{});
  const std::string log = toolrun::temporaryPath(".log");
  const ToolResult replay = runTool({"replay", "--log", log, captureFile(records)});
  EXPECT_EQ(replay.exitCode, 0) << replay.err;
  const std::string lines = toolrun::readFile(log);
  // The dump shows the message as it lies in memory: the type code little-endian, hence llik, then
  // the length 2, a zero word and the payload. Both lines of a report carry the stamp and the
  // name, so this text is appended after each second prefix.
  const std::string dump = " msgsieve 0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n";
  // Drops the first line, the settings written at start-up, whose stamp is the current time and is
  // checked separately below. The quote inside the second sender's name is escaped, so the name
  // still ends at an unescaped quote.
  EXPECT_EQ(lines.substr(lines.find('\n') + 1),
            "2026-12-21T07:00:00.000001+00:00 \"eve\" msgsieve Message 'kill' rejected, too short\n"
            "2026-12-21T07:00:00.000001+00:00 \"eve\"" +
                dump +
                "2026-12-21T07:01:00.000000+00:00 \"a\\\"b\" msgsieve Message 'kill' rejected, too short\n"
                "2026-12-21T07:01:00.000000+00:00 \"a\\\"b\"" +
                dump +
                "2026-12-21T07:02:00.500000+00:00 \"eve\" msgsieve Message 'kill' rejected, too short\n"
                "2026-12-21T07:02:00.500000+00:00 \"eve\"" +
                dump);
  // The settings line comes at start-up, before any record: the clock's time.
  EXPECT_EQ(toolrun::withLogStampsAsWord(lines.substr(0, lines.find('\n') + 1)).substr(0, 15), "STAMP msgsieve ");
  // The limit of 07:00:30 leaves out the first refusal, at 07:00:00.000001, and keeps the two
  // later ones, one in each minute. The closing line still says 7 lines read: the settings line
  // and two lines for each of the three refusals.
  const ToolResult read = runTool({"refusals", "--since", "2026-12-21T07:00:30Z", "--by", "minute", log});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  const size_t timeLine = read.out.find("refusals per minute\n");
  ASSERT_NE(timeLine, std::string::npos) << read.out;
  EXPECT_EQ(read.out.substr(timeLine),
            "refusals per minute\n"
            "2026-12-21 07:01            1 ##################################################\n"
            "2026-12-21 07:02            1 ##################################################\n"
            "7 lines read\n");
}

using BySender = InUtc;

// The numbers of a row: what follows its label, up to its times.
std::vector<std::string> numbersAfter(const std::string &out, const std::string &label) {
  // The label must stand at the start of a line and be followed by a blank, so a name that merely
  // occurs inside another row is not found. Without such a row the result is empty, which callers
  // check by size or let at() report.
  const size_t at = out.find("\n" + label + " ");
  if (at == std::string::npos) return {};
  // Skips the label by its length and not by words, since a quoted name may itself contain a
  // blank. The reading stops at the end of the row, so a short row such as total does not take
  // numbers from the next one.
  std::istringstream words(out.substr(at + 1 + label.size(), out.find('\n', at + 1) - at - 1 - label.size()));
  std::vector<std::string> numbers;
  // Five words are the id, messages, passed, refused and dropped of a sender's row. The stop at
  // five keeps the first and last times out. A total row has four numbers and ends by itself.
  for (std::string word; words >> word && numbers.size() < 5;) numbers.push_back(word);
  return numbers;
}

// Each sender's row against a replay of a slice of that sender's records
// alone: the same messages, passed, refused and dropped.
TEST_F(BySender, EachRowCountsWhatAReplayOfThatSenderAloneCounts) {
  const std::string path = captureFile(mixOfRecords());
  const ToolResult table = runTool({"replay", "--by-sender", path});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  // The first of each pair is what --sender takes, a name, an id or nobody, and the second is the
  // row's label as printed. The byte outside ASCII is printed as the four characters \xe9, hence
  // the doubled backslash.
  const std::vector<std::pair<std::string, std::string>> senders = {
      {"alice", "\"alice\""}, {"bob", "\"bob\""}, {"102", "\"carol\""}, {"103", "\"d\\xe9 ve\""}, {"nobody", "nobody"}};
  for (const auto &[selector, label] : senders) {
    SCOPED_TRACE(label);
    const std::string slice = toolrun::temporaryPath(".capture");
    ASSERT_EQ(runTool({"records", "--sender", selector, "-w", slice, path}).exitCode, 0);
    const ToolResult alone = runTool({"replay", slice});
    // The total row of the sender's own replay is the expected row. It has no id, so the table's
    // row is compared after its first word has been removed.
    std::vector<std::string> expected = numbersAfter(alone.out, "total");
    ASSERT_EQ(expected.size(), 4U) << alone.out;
    std::vector<std::string> row = numbersAfter(table.out, label);
    ASSERT_EQ(row.size(), 5U) << table.out;
    row.erase(row.begin());  // the id
    EXPECT_EQ(row, expected);
  }
}

// compare --by-sender: each sender's side A counts and differences against
// a compare of that sender's records alone.
TEST_F(BySender, CompareCountsEachSendersDifferencesAsACompareOfItsRecordsAlone) {
  const std::string path = captureFile(mixOfRecords());
  // Turning the log off changes how a refusal shows on side B, so the two sides differ and the
  // exit status is 1. That status reports differences found and is no failure of the run.
  const ToolResult table = runTool({"compare", "--by-sender", "--against-param", "log", "off", path});
  EXPECT_EQ(table.exitCode, 1) << table.err;
  for (const auto &[selector, label] : std::vector<std::pair<std::string, std::string>>{
           {"alice", "\"alice\""}, {"101", "\"bob\""}, {"nobody", "nobody"}}) {
    SCOPED_TRACE(label);
    const std::string slice = toolrun::temporaryPath(".capture");
    ASSERT_EQ(runTool({"records", "--sender", selector, "-w", slice, path}).exitCode, 0);
    const ToolResult alone = runTool({"compare", "--against-param", "log", "off", slice});
    const ToolResult replay = runTool({"replay", slice});
    std::vector<std::string> expected = numbersAfter(replay.out, "total");
    // The expected row is pieced together from two runs: the four counts of a plain replay, which
    // is what side A does, and the number of differing messages from the compare of the slice. If
    // the row is missing, at() throws and the test fails.
    expected.push_back(numbersAfter(alone.out, "different").at(0));
    // Reads the row here instead of through numbersAfter, which stops at five words. The
    // differences are the sixth, after the id and the four counts.
    std::istringstream words(table.out.substr(table.out.find("\n" + label + " ") + 1 + label.size()));
    std::vector<std::string> row;
    for (std::string word; words >> word && row.size() < 6;) row.push_back(word);
    ASSERT_EQ(row.size(), 6U) << table.out;
    row.erase(row.begin());  // the id
    EXPECT_EQ(row, expected);
  }
}

// A sender is its id and its name together: one id under two names, or one
// name under two ids, is two senders, however the records alternate (4188
// shares the table's slot with 7).
TEST_F(BySender, AnIdAndANameTogetherAreTheSender) {
  std::vector<Made> records;
  // Read together with ids, the records run eve 7, mallory 7, eve 7, eve 4188, mallory 7, eve
  // 4188. Each pair occurs twice and never in two neighbouring records, so a table that compared
  // only the id, or only the name, would merge rows or split the counts of 2.
  const char *const names[] = {"eve", "mallory", "eve", "eve", "mallory", "eve"};
  const int32_t ids[] = {7, 7, 7, 4188, 7, 4188};
  for (size_t index = 0; index < 6; ++index) {
    Made one;
    one.details = from(names[index], ids[index], 0, baseMicros, capture_format::liveVerdictPassed);
    one.message = standin::packMessage(standin::typeCode("ping"), Bytes{});
    records.push_back(std::move(one));
  }
  const ToolResult result = runTool({"replay", "--by-sender", captureFile(records)});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string table = result.out.substr(result.out.find("\n\nsender") + 2);
  std::string rows;
  std::istringstream lines(table);
  // Cuts each row before its times, where two blanks and the year begin. The heading has no such
  // text and is kept whole.
  for (std::string line; std::getline(lines, line);) rows += line.substr(0, line.find("  2026")) + "\n";
  EXPECT_EQ(rows,
            "sender                                      id     messages       passed      refused      dropped  first "
            "               last\n"
            "\"eve\"                                        7            2            2            0            0\n"
            "\"mallory\"                                    7            2            2            0            0\n"
            "\"eve\"                                     4188            2            2            0            0\n");
}

// A user id is signed, as the host's record holds it: -1 stays -1 in the
// document as in the table.
TEST_F(BySender, ANegativeIdIsWrittenAsItIs) {
  Made one;
  // Printed as an unsigned 32-bit number this id would read 4294967295. In the helper -1 % 3 is
  // -1, so the rank comes out as 0.
  one.details = from("eve", -1, 0, baseMicros, capture_format::liveVerdictPassed);
  one.message = standin::packMessage(standin::typeCode("ping"), Bytes{});
  const ToolResult result = runTool({"replay", "--by-sender", "--format=json", captureFile({one})});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(R"({"name": "eve", "id": -1, "messages": 1, )"), std::string::npos) << result.out;
}

// Four senders, two on rows of their own: ordered by refused, then by
// messages; the reasons most frequent first; the others summed.
TEST_F(BySender, TheTopRowsInOrderAndTheRestSummed) {
  std::vector<Made> records;
  // Appends one record, stamped the given number of seconds after the base. The live verdict is
  // null for all of them, also for those that pass below: the table counts what the replay decides
  // and not what was recorded.
  const auto add = [&records](const char *name, int32_t id, uint64_t second, const char *type, Bytes payload) {
    Made one;
    one.details = from(name, id, 0, baseMicros + second * 1000000, capture_format::liveVerdictNull);
    one.message = standin::packMessage(standin::typeCode(type), payload);
    records.push_back(std::move(one));
  };
  // The sums behind the expected table: eve has 3 messages and 3 refusals, bo 3 and 1, ann 2 and
  // 1, zed 3 and 0. So eve leads, bo comes before ann by having more messages at equal refusals,
  // and zed is last although it has as many messages as eve.
  add("eve", 7, 0, "kill", {1, 0});  // too short
  add("ann", 5, 1, "ping", {});      // passes
  add("eve", 7, 2, "talk", {'x'});   // no NUL
  add("ann", 5, 3, "kill", {1, 0});  // too short
  add("eve", 7, 4, "kill", {1, 0});  // too short
  add("zed", 9, 5, "ping", {});      // passes
  add("zed", 9, 6, "ping", {});      // passes
  add("zed", 9, 7, "ping", {});      // passes
  add("bo", 8, 8, "kill", {1, 0});   // too short: one refusal as ann's, in more messages
  add("bo", 8, 9, "ping", {});
  add("bo", 8, 10, "ping", {});
  const std::string path = captureFile(records);
  ToolResult result = runTool({"replay", "--by-sender", "--top", "2", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string out = result.out.substr(result.out.find("\n\nsender"));
  // The summed row holds ann and zed: 2 + 3 = 5 messages, 1 + 3 = 4 passed, 1 refused. Its times
  // run from the earliest of either, ann's at second 1, to the latest, zed's at second 7. It gives
  // no reasons, while the rows above it do.
  EXPECT_EQ(out,
            "\n\n"
            "sender                                      id     messages       passed      refused      dropped  "
            "first                last\n"
            "\"eve\"                                        7            3            0            3            0  "
            "2026-12-21 07:00:00  2026-12-21 07:00:04\n"
            "    too short                                                                                     2\n"
            "    no NUL                                                                                        1\n"
            "\"bo\"                                         8            3            2            1            0  "
            "2026-12-21 07:00:08  2026-12-21 07:00:10\n"
            "    too short                                                                                     1\n"
            "(2 other senders)                                         5            4            1            0  "
            "2026-12-21 07:00:01  2026-12-21 07:00:07\n");
  result = runTool({"replay", "--by-sender", "--top", "1", "--format=json", path});
  const size_t at = result.out.find("  \"senders\": ");
  ASSERT_NE(at, std::string::npos) << result.out;
  // With one row the others are ann, bo and zed: 8 messages, 6 passed, 2 refused, from second 1 to
  // second 10. The distinct count of 4 includes the sender that has a row of its own.
  EXPECT_EQ(result.out.substr(at),
            "  \"senders\": {\"distinct\": 4, \"rows\": [\n"
            "    {\"name\": \"eve\", \"id\": 7, \"messages\": 3, \"passed\": 0, \"refused\": 3, \"dropped\": 0, "
            "\"reasons\": [{\"reason\": \"too short\", \"count\": 2}, {\"reason\": \"no NUL\", \"count\": 1}], "
            "\"first\": \"2026-12-21T07:00:00+00:00\", \"last\": \"2026-12-21T07:00:04+00:00\"}\n"
            "  ], \"others\": {\"senders\": 3, \"messages\": 8, \"passed\": 6, \"refused\": 2, \"dropped\": 0, "
            "\"first\": \"2026-12-21T07:00:01+00:00\", \"last\": \"2026-12-21T07:00:10+00:00\"}, \"limit\": 1000000, "
            "\"past_limit\": {\"messages\": 0, \"passed\": 0, \"refused\": 0, \"dropped\": 0}}\n"
            "}\n");
  // A version 1 capture names no sender.
  const std::string version1 = toolrun::temporaryPath(".capture");
  toolrun::writeFile(version1, std::string(records[0].message.begin(), records[0].message.end()));
  result = runTool({"replay", "--by-sender", version1});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "msgsieve-host: " + version1 +
                            " is a version 1 capture, which names no sender: --by-sender needs a version 2 capture\n");
  EXPECT_EQ(result.out, "");
}

using LogSenders = InUtc;

// The tool's own --log names each report's sender: refusals --by-sender
// counts per sender the refusals that replay --by-sender counted.
TEST_F(LogSenders, TheToolsOwnLogCountsAsTheReplayDid) {
  const std::string path = captureFile(mixOfRecords());
  const std::string log = toolrun::temporaryPath(".log");
  const ToolResult replay = runTool({"replay", "--by-sender", "--log", log, path});
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  const ToolResult refusals = runTool({"refusals", "--by-sender", log});
  EXPECT_EQ(refusals.exitCode, 0) << refusals.err;
  for (const char *label : {"\"alice\"", "\"bob\"", "\"carol\"", "\"d\\xe9 ve\""}) {
    // The two tables have different columns. In the replay's row the refused count is the fourth
    // number, after id, messages and passed, while in the row of refusals it comes first.
    const std::vector<std::string> replayed = numbersAfter(replay.out, label);
    const std::vector<std::string> read = numbersAfter(refusals.out, label);
    ASSERT_EQ(replayed.size(), 5U) << label << replay.out;
    ASSERT_FALSE(read.empty()) << label << refusals.out;
    EXPECT_EQ(read[0], replayed[3]) << label;  // refused
  }
  // The messages without a sender are reported without a name.
  EXPECT_EQ(numbersAfter(refusals.out, "(no sender read)").at(0), numbersAfter(replay.out, "nobody").at(3));
}

// A host's own prefix, read by a pattern's user group; lines it does not
// match are counted apart; a pattern without the group, one that does not
// compile and one that matches no line are each named.
TEST_F(LogSenders, APatternsUserGroupNamesTheSender) {
  const std::string dump = "0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n";
  std::string text;
  // Appends one refusal as a host would log it: the report and its dump, each behind the same
  // prefix. It writes into text, which later parts of the test clear and fill again to make
  // further logs.
  const auto refusal = [&](const std::string &prefix) {
    text += prefix + "msgsieve Message 'kill' rejected, too short\n" + prefix + "msgsieve " + dump;
  };
  refusal("2026-12-21 07:00:00 [chat] <alice> ");
  refusal("2026-12-21 07:00:05 [chat] <bob> ");
  refusal("2026-12-21 07:00:09 [chat] <alice> ");
  refusal("2026-12-21 07:01:00 [chat] ");
  const std::string log = toolrun::temporaryPath(".log");
  toolrun::writeFile(log, text);
  // The group takes what stands between the angle brackets before the tag. The fourth refusal has
  // no brackets, so it is counted under (no sender read), and the run still succeeds because the
  // pattern matched the others.
  ToolResult result = runTool({"refusals", "--user-pattern", "<(?<user>[^>]+)>", log});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const size_t table = result.out.find("\nsender ");
  ASSERT_NE(table, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(table),
            "\nsender                                  refused  first                last\n"
            "\"alice\"                                       2  2026-12-21 07:00:00  2026-12-21 07:00:09\n"
            "    too short                                 2\n"
            "\"bob\"                                         1  2026-12-21 07:00:05  2026-12-21 07:00:05\n"
            "    too short                                 1\n"
            "(no sender read)                              1  2026-12-21 07:01:00  2026-12-21 07:01:00\n"
            "    too short                                 1\n");
  // The first pattern compiles but does not say which group is the sender. The second does not
  // compile: its group is still open when the pattern ends after 15 characters, hence the offset.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"<([^>]+)>",
       "msgsieve-host: --user-pattern '<([^>]+)>': it has no group named user, which says who sent the message; "
       "write one as (?<user>...), for example '\\] (?<user>[^:]+): '\n"},
      {"<(?<user>[^>]+>",
       "msgsieve-host: --user-pattern '<(?<user>[^>]+>': missing closing parenthesis at offset 15\n"},
  };
  for (const auto &[pattern, error] : faults) {
    result = runTool({"refusals", "--user-pattern", pattern, log});
    EXPECT_EQ(result.exitCode, 2) << pattern;
    EXPECT_EQ(result.err, error);
    EXPECT_EQ(result.out, "");
  }
  // Two groups named user cannot say one sender.
  result = runTool({"refusals", "--user-pattern", "(?J)<(?<user>a+)>|\\[(?<user>b+)\\]", log});
  // The (?J) at the start allows a group name to be used twice, so this pattern compiles and the
  // tool has to refuse the doubled name itself.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err,
            "msgsieve-host: --user-pattern '(?J)<(?<user>a+)>|\\[(?<user>b+)\\]': it has more than one group named "
            "user, and a sender is one name; keep one (?<user>...)\n");
  // A miss is said with the pattern as typed and one text it tried, also in
  // the JSON document's errors, which the exit status 1 names.
  result = runTool({"refusals", "--user-pattern", "user=(?<user>\\w+)", log});
  EXPECT_EQ(result.exitCode, 1);
  // The text quoted as an example is the first line up to where the report begins, tag included.
  // It shows the user what the pattern is matched against.
  const std::string miss =
      "--user-pattern 'user=(?<user>\\w+)' matched the text before none of the 4 refusals in the logs: no sender "
      "was read (it tried, for one, '2026-12-21 07:00:00 [chat] <alice> msgsieve ')";
  EXPECT_EQ(result.err, "msgsieve-host: " + miss + "\n");
  result = runTool({"refusals", "--format=json", "--user-pattern", "user=(?<user>\\w+)", log});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("\"complete\": false"), std::string::npos) << result.out;
  std::string missInJson;
  // JSON writes a backslash as two, so the pattern's \w has to be doubled before the message can
  // be found in the document. The message holds no double quotes or control characters, which
  // would need escaping as well.
  for (const char character : miss) missInJson += character == '\\' ? std::string("\\\\") : std::string(1, character);
  EXPECT_NE(result.out.find("\"" + missInJson + "\""), std::string::npos) << result.out;
  // A pattern that backtracks without end stops at its limit on each line,
  // in bounded time, and the lines are counted apart and the first named
  // (the shortest text is read within the limit).
  result = runTool({"refusals", "--user-pattern", "^(?<user>(\\S+\\s?)+)<$", log});
  EXPECT_EQ(result.exitCode, 1);
  // Only the first line of the errors is compared. The three refusals with a name run into the
  // limit, and the fourth, with its shorter prefix, does not, which is why the warning counts 3
  // and not 4.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "msgsieve-host: warning: 3 lines took --user-pattern past its limit of 100000 steps (the first at " + log +
                ":1): counted as (no sender read); a pattern without nested repeats reads them\n");
  // Names longer than a record's name field: cut where a character begins,
  // the cut said, and two names cut alike still two senders.
  text.clear();
  // With its digit the name is 36 bytes long. The cut after 31 bytes removes the digit, so both
  // names print alike, and the expected text holds the same row twice to show that they are still
  // counted apart.
  const std::string longName(35, 'a');
  std::string accented;
  // Twenty characters of two bytes each make 40 bytes. A cut after 31 would fall inside the
  // sixteenth, so 15 whole characters, 30 bytes, are kept.
  for (int count = 0; count < 20; ++count) accented += "\xc3\xa9";
  for (const std::string &name : {longName + "1", longName + "2", accented}) {
    refusal("2026-12-21 07:00:00 [chat] <" + name + "> ");
  }
  const std::string longNames = toolrun::temporaryPath(".log");
  toolrun::writeFile(longNames, text);
  result = runTool({"refusals", "--user-pattern", "<(?<user>[^>]+)>", longNames});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string cutAccented;
  for (int count = 0; count < 15; ++count) cutAccented += "\\xc3\\xa9";
  const std::string cutRow = "\"" + std::string(31, 'a') +
                             "\"... (cut from 36 bytes)            1  2026-12-21 07:00:00  "
                             "2026-12-21 07:00:00\n    too short                                 1\n";
  EXPECT_EQ(result.out.substr(result.out.find("\nsender ")),
            "\nsender                                  refused  first                last\n\"" + cutAccented +
                "\"... (cut from 40 bytes)            1  2026-12-21 07:00:00  2026-12-21 07:00:00\n"
                "    too short                                 1\n" +
                cutRow + cutRow);
  // Without --top, the first 20 senders have rows of their own.
  text.clear();
  // One sender more than the default number of rows, so exactly one must end up in the summed row,
  // which then reads "sender" and not "senders".
  for (int user = 1; user <= 21; ++user) refusal("2026-12-21 07:00:00 [chat] <u" + std::to_string(user) + "> ");
  const std::string many = toolrun::temporaryPath(".log");
  toolrun::writeFile(many, text);
  result = runTool({"refusals", "--user-pattern", "<(?<user>[^>]+)>", many});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  size_t rows = 0;
  // Counts the rows whose quoted label begins with u. Starting the next search one character
  // further on keeps it from finding the same place again.
  for (size_t at = result.out.find("\n\"u"); at != std::string::npos; at = result.out.find("\n\"u", at + 1)) ++rows;
  EXPECT_EQ(rows, 20U) << result.out;
  EXPECT_NE(
      result.out.find("\n(1 other sender)                              1  2026-12-21 07:00:00  2026-12-21 07:00:00\n"),
      std::string::npos)
      << result.out;
  // The first log has a host's prefix and not the form the tool writes itself, so --by-sender
  // alone reads no name from it and points to --user-pattern.
  result = runTool({"refusals", "--by-sender", log});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "msgsieve-host: none of the 4 refusals names its sender as msgsieve-host's --log does ('STAMP \"NAME\" "
            "TAG'): give the host's form with --user-pattern\n");
}

}  // namespace

namespace {

using RecordsSummary = InUtc;

// Two files of a ring, the newest cut inside its last record: each file's
// figures, a gap, a record without a time, and all of them together.
TEST_F(RecordsSummary, SaysWhatEachFileOfARingCoversAndAllOfThem) {
  const uint64_t second = 1000000;
  // The sizes expected below follow from these payloads: 64 + 12 plus 3, 2 and 12 bytes give 79 +
  // 78 + 88 = 245, and with the 16-byte file header 261. The times 0, 10 and 400 seconds leave one
  // gap of 390 seconds; the 10 seconds before it are not reported as one.
  std::vector<Made> older(3);
  older[0].details = from("eve", 7, 4, baseMicros, capture_format::liveVerdictPassed);
  older[0].message = standin::packMessage(standin::typeCode("talk"), Bytes{'h', 'i', 0});
  older[1].details = from("bob", 8, 2, baseMicros + 10 * second, capture_format::liveVerdictNull);
  older[1].message = standin::packMessage(standin::typeCode("talk"), Bytes{'h', 'o'});
  older[2].details = from("eve", 7, 4, baseMicros + 400 * second, capture_format::liveVerdictPassed);
  older[2].message = standin::packMessage(standin::typeCode("blow"), Bytes(12, 0));
  std::vector<Made> newer(2);
  newer[0].details = from(nullptr, 0, 0, baseMicros + 410 * second, capture_format::liveVerdictUnknown);
  newer[0].message = standin::packMessage(standin::typeCode("ping"), Bytes{});
  // A time of 0 counts as untimed and enters neither first nor last. The newer file therefore
  // begins and ends at its single timed record, with a duration of zero.
  newer[1].details = from("eve", 7, 4, 0, capture_format::liveVerdictPassed);
  newer[1].message = standin::packMessage(standin::typeCode("kill"), Bytes{1, 2, 3, 4});
  const std::string ring = toolrun::temporaryPath(".ring");
  // The recorder's ring: FILE the oldest, then FILE.1; the shell's order
  // does not matter.
  captureFile(older, ring);
  // The two whole records end at 16 + 76 + 80 = 172, the offset named in the expected text. The 20
  // bytes after it are fewer than the 76 that a prefix and message header need, so they stand for
  // a record cut off while being written.
  toolrun::writeFile(ring + ".1", version2(newer) + std::string(20, '\0'));
  const ToolResult result = runTool({"records", "--summary", ring + ".1", ring});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The figures for all captures are not a plain sum of the parts. The bytes are added without the
  // file headers, 245 + 156 = 401, but eve and room 4 occur in both files and count once, giving 3
  // senders with nobody among them and 2 rooms.
  EXPECT_EQ(
      result.out,
      ring +
          ": version 2, little-endian, 3 records, 261 bytes, ends on a whole record\n"
          "    first          2026-12-21T07:00:00.000000+00:00\n"
          "    last           2026-12-21T07:06:40.000000+00:00\n"
          "    duration       400.000000 s\n"
          "    senders        2\n"
          "    rooms          2\n"
          "    types          'talk' 2, 'blow' 1\n"
          "    live verdicts  2 passed, 1 null, 0 unrecorded\n"
          "    gap            2026-12-21T07:00:10.000000+00:00 to 2026-12-21T07:06:40.000000+00:00 (390.000000 s)\n" +
          ring +
          ".1: version 2, little-endian, 2 records, 192 bytes, the capture ends inside the record at byte "
          "offset 172 (only 20 bytes of its 76-byte prefix and header are there)\n"
          "    first          2026-12-21T07:06:50.000000+00:00\n"
          "    last           2026-12-21T07:06:50.000000+00:00\n"
          "    duration       0.000000 s\n"
          "    untimed        1 record without a time\n"
          "    senders        2 (nobody among them)\n"
          "    rooms          1\n"
          "    types          'kill' 1, 'ping' 1\n"
          "    live verdicts  1 passed, 0 null, 1 unrecorded\n"
          "all 2 captures: 5 records, 401 bytes\n"
          "    first          2026-12-21T07:00:00.000000+00:00\n"
          "    last           2026-12-21T07:06:50.000000+00:00\n"
          "    duration       410.000000 s\n"
          "    untimed        1 record without a time\n"
          "    senders        3 (nobody among them)\n"
          "    rooms          2\n"
          "    types          'talk' 2, 'blow' 1, 'kill' 1, 'ping' 1\n"
          "    live verdicts  3 passed, 1 null, 1 unrecorded\n"
          "    gap            2026-12-21T07:00:10.000000+00:00 to 2026-12-21T07:06:40.000000+00:00 (390.000000 s)\n");
  // Captures given out of the order of their times: all of them spans the
  // earliest to the latest, and the records stamped before the one read
  // before them are counted.
  const std::string newerAlone = captureFile(newer);
  const std::string olderAlone = captureFile(older);
  const ToolResult swapped = runTool({"records", "--summary", newerAlone, olderAlone});
  // Only the step from 410 seconds back to 0 counts as backwards. The records at 10 and 400 follow
  // later than the one read before them, though still earlier than 410. The gap of 390 seconds is
  // not listed here either, as those times do not pass the latest one already read.
  EXPECT_EQ(swapped.out.substr(swapped.out.find("all 2 captures")),
            "all 2 captures: 5 records, 401 bytes\n"
            "    first          2026-12-21T07:00:00.000000+00:00\n"
            "    last           2026-12-21T07:06:50.000000+00:00\n"
            "    duration       410.000000 s\n"
            "    untimed        1 record without a time\n"
            "    backwards      1 record stamped before the record read before it\n"
            "    senders        3 (nobody among them)\n"
            "    rooms          2\n"
            "    types          'talk' 2, 'blow' 1, 'kill' 1, 'ping' 1\n"
            "    live verdicts  3 passed, 1 null, 1 unrecorded\n");
  // A longer threshold names no gap; the JSON document holds the same.
  const ToolResult json = runTool({"records", "--summary", "--gap", "10min", "--format=json", ring});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"version\": 1,\n  \"command\": \"records\",\n  \"inputs\": {\"files\": [\"" + ring +
                "\"]},\n  \"gap\": 600.000000,\n  \"captures\": [\n    {\"file\": \"" + ring +
                "\", \"version\": 2, \"byte_order\": \"little-endian\", \"file_bytes\": 261, \"whole_end\": true, "
                "\"end\": null, \"records\": 3, \"bytes\": 245, \"types\": [{\"type\": \"talk\", \"code\": "
                "1952541803, \"count\": 2}, {\"type\": \"blow\", \"code\": 1651273591, \"count\": 1}], "
                "\"other_types\": {\"types\": 0, \"count\": 0}, \"first\": \"2026-12-21T07:00:00.000000+00:00\", "
                "\"first_micros\": 1797836400000000, \"last\": \"2026-12-21T07:06:40.000000+00:00\", "
                "\"last_micros\": 1797836800000000, \"duration\": 400.000000, \"untimed\": 0, "
                "\"backwards\": 0, \"senders\": {\"distinct\": 2, \"nobody\": false, \"past_limit\": false}, "
                "\"rooms\": 2, \"verdicts\": {\"passed\": 2, \"null\": 1, \"unrecorded\": 0}, \"gaps\": [], "
                "\"other_gaps\": 0}\n  ],\n  \"all\": {\"records\": 3, \"bytes\": 245, \"types\": ["
                "\n    {\"type\": \"talk\", \"code\": 1952541803, \"count\": 2},\n    {\"type\": \"blow\", \"code\": "
                "1651273591, \"count\": 1}\n  ], \"other_types\": {\"types\": 0, \"count\": 0}, \"first\": "
                "\"2026-12-21T07:00:00.000000+00:00\", \"first_micros\": 1797836400000000, \"last\": "
                "\"2026-12-21T07:06:40.000000+00:00\", \"last_micros\": 1797836800000000, \"duration\": 400.000000, "
                "\"untimed\": 0, \"backwards\": 0, \"senders\": {\"distinct\": 2, "
                "\"nobody\": false, \"past_limit\": false}, \"rooms\": 2, \"verdicts\": {\"passed\": 2, \"null\": 1, "
                "\"unrecorded\": 0}, \"gaps\": [], \"other_gaps\": 0},\n  \"total\": {\"read\": 3, \"selected\": "
                "3},\n  \"complete\": true,\n  \"errors\": []\n}\n");
}

// The mix of forty records, summed under each filter, against a count of
// the same records made here.
TEST_F(RecordsSummary, CountsWhatAnIndependentCountOfTheSelectedRecordsCounts) {
  const std::vector<Made> records = mixOfRecords();
  const std::string path = captureFile(records);
  // The empty filter, one sender, and a pair of filters. With a threshold of three minutes the
  // first has no gap, as the untimed record leaves only two minutes between its neighbours. Bob's
  // 8 records lie five minutes apart and give 7 gaps.
  for (const std::vector<std::string> &filter :
       std::vector<std::vector<std::string>>{{}, {"--sender", "bob"}, {"--verdict", "null", "--type", "talk"}}) {
    std::vector<std::string> arguments = {"records", "--summary", "--gap", "3min"};
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    arguments.push_back(path);
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::set<int32_t> senders;
    std::set<int16_t> rooms;
    bool nobody = false;
    uint64_t passed = 0;
    uint64_t nulls = 0;
    uint64_t picked = 0;
    uint64_t bytes = 0;
    uint64_t untimed = 0;
    uint64_t gaps = 0;
    uint64_t latest = 0;
    for (const Made &one : records) {
      // These two conditions repeat by hand the filters listed in the loop above, recognised by
      // their first option. A filter added to the list needs its condition here, or all 40 records
      // would be counted for it.
      if (!filter.empty() && filter[0] == "--sender" && (!one.details.senderPresent || nameOf(one) != "bob")) continue;
      if (!filter.empty() && filter[0] == "--verdict" &&
          (one.details.liveVerdict != capture_format::liveVerdictNull || typeOf(one) != standin::typeCode("talk"))) {
        continue;
      }
      ++picked;
      // The 64 is the record prefix. The file header is left out, as it is in the tool's own
      // figure.
      bytes += 64 + one.message.size();
      untimed += one.details.receivedMicros == 0 ? 1 : 0;
      if (one.details.receivedMicros != 0) {
        // A gap is measured from the latest time seen so far and must exceed three minutes, given
        // here in microseconds. The first timed record has nothing before it. For null verdicts of
        // type talk, the indexes 4, 8, 32 and 36 are picked; 4 has no time, so the gaps are the 24
        // and the 4 minutes that follow.
        gaps += latest != 0 && one.details.receivedMicros > latest + 180000000 ? 1 : 0;
        latest = std::max(latest, one.details.receivedMicros);
      }
      if (one.details.senderPresent) {
        // The id alone is enough to tell senders apart here, because in this mix each id has one
        // name.
        senders.insert(one.details.userId);
        rooms.insert(one.details.roomId);
      } else {
        nobody = true;
      }
      passed += one.details.liveVerdict == capture_format::liveVerdictPassed ? 1 : 0;
      nulls += one.details.liveVerdict == capture_format::liveVerdictNull ? 1 : 0;
    }
    // The element at index 4 follows records, --summary, --gap and 3min: it is the first filter
    // option, or the path when there is no filter.
    SCOPED_TRACE(arguments[4]);
    EXPECT_NE(result.out.find(", " + std::to_string(picked) + " records, "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("    senders        " + std::to_string(senders.size() + (nobody ? 1 : 0)) +
                              (nobody ? " (nobody among them)\n" : "\n")),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("    rooms          " + std::to_string(rooms.size()) + "\n"), std::string::npos);
    EXPECT_NE(result.out.find("    live verdicts  " + std::to_string(passed) + " passed, " + std::to_string(nulls) +
                              " null, " + std::to_string(picked - passed - nulls) + " unrecorded\n"),
              std::string::npos)
        << result.out;
    size_t gapLines = 0;
    // Counts the lines labelled gap, as each gap has a line of its own. The blanks around the word
    // keep it from matching elsewhere in the text.
    for (size_t at = result.out.find("    gap "); at != std::string::npos; at = result.out.find("    gap ", at + 1)) {
      ++gapLines;
    }
    EXPECT_EQ(gapLines, gaps) << result.out;
    // The untimed line is printed only when there is such a record, so its mere presence is
    // compared with the count. For bob there is none, since the one untimed record has no sender.
    EXPECT_EQ(result.out.find("untimed") != std::string::npos, untimed != 0) << result.out;
    arguments.insert(arguments.begin() + 1, "--format=json");
    const ToolResult json = runTool(arguments);
    EXPECT_NE(
        json.out.find("\"all\": {\"records\": " + std::to_string(picked) + ", \"bytes\": " + std::to_string(bytes)),
        std::string::npos)
        << json.out;
  }
}

// Options that contradict or do nothing without each other are refused with exit status 2 and no
// output, in the same way as the bad values above.
TEST_F(RecordsSummary, BadCombinationsAreRefused) {
  const std::string path = captureFile(mixOfRecords());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--summary", "--count"},
       "msgsieve-host: --summary prints a summary of its own: give it without --count, --write-capture or --fields\n"},
      {{"--gap", "5min"}, "msgsieve-host: --gap is the threshold of --summary's gaps: give it with --summary\n"},
      {{"--summary", "--gap", "soon"}, "msgsieve-host: --gap 'soon': write a span such as 90s, 5min or 1h\n"},
  };
  for (const auto &[options, error] : cases) {
    std::vector<std::string> arguments = {"records"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(path);
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 2) << options[0];
    EXPECT_EQ(result.err, error);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace

namespace {

// Two servers' captures interleaved in time: the merge holds every record of
// both, byte for byte, in the order of their times; of equal times the
// first capture's first, and a record without a time stays after the one
// before it in its own capture.
TEST(RecordsMerge, TwoInterleavedCapturesComeOutOrderedAndComplete) {
  const uint64_t second = 1000000;
  // The second payload byte is a mark that differs from record to record. It identifies a record
  // in the merged output even where name and time are equal.
  const auto made = [](const char *name, uint64_t micros, uint8_t mark) {
    Made one;
    one.details = from(name, 7, 4, micros, capture_format::liveVerdictPassed);
    one.message = standin::packMessage(standin::typeCode("talk"), Bytes{'m', mark, 0});
    return one;
  };
  const std::vector<Made> first = {made("a", baseMicros + 1 * second, 1), made("a", baseMicros + 3 * second, 2),
                                   made("a", 0, 3), made("a", baseMicros + 5 * second, 4),
                                   made("a", baseMicros + 9 * second, 5)};
  // The trailing underscore is there because second already names the length of a second. At 3
  // seconds both captures have a record, marks 2 and 7, which is the tie the test is about.
  const std::vector<Made> second_ = {made("b", baseMicros + 0 * second, 6), made("b", baseMicros + 3 * second, 7),
                                     made("b", baseMicros + 4 * second, 8), made("b", baseMicros + 10 * second, 9)};
  const std::string one = captureFile(first);
  const std::string other = captureFile(second_);
  const std::string merged = toolrun::temporaryPath(".capture");
  const ToolResult result = runTool({"records", "--merge", "-w", merged, one, other});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "9 records written to " + merged + " (of 9 read)\n");
  // By marks the expected order is 6 1 2 3 7 8 4 5 9. At the tie mark 2 goes first because its
  // capture was given first, and the untimed mark 3 stays right behind it, ahead of mark 7 from
  // the other capture.
  EXPECT_EQ(toolrun::readFile(merged), version2({second_[0], first[0], first[1], first[2], second_[1], second_[2],
                                                 first[3], first[4], second_[3]}));
  // The other way round, the equal times come the other way round.
  const ToolResult swapped = runTool({"records", "--merge", "--format=json", "--fields", "type,text", other, one});
  EXPECT_EQ(swapped.out.substr(0, swapped.out.find('\n', 0)), "{\"type\": \"talk\", \"text\": \"m\\u0006\"}");
  std::istringstream lines(swapped.out);
  std::string texts;
  // Each line ends in the two digits of the mark, a quote and a brace, so the two characters that
  // start four from the end are the mark.
  for (std::string line; std::getline(lines, line);) texts += line.substr(line.size() - 4, 2) + " ";
  // With the captures swapped, mark 7 now comes before mark 2. The untimed mark 3 still follows
  // mark 2, since it is tied to its own capture's order and not to the position in the merge.
  EXPECT_EQ(texts, "06 01 07 02 03 08 04 05 09 ");
}

// The version 2 capture is given first and could be read, so the refusal must come from looking at
// all inputs before the output is opened. That the output file does not exist afterwards proves
// it.
TEST(RecordsMerge, CapturesWithoutTimesAreRefusedBeforeAnythingIsWritten) {
  const std::vector<Made> records = mixOfRecords();
  const std::string version2Capture = captureFile(records);
  const std::string version1 = toolrun::temporaryPath(".capture");
  toolrun::writeFile(version1, std::string(records[0].message.begin(), records[0].message.end()));
  const std::string merged = toolrun::temporaryPath(".capture");
  const ToolResult result = runTool({"records", "--merge", "-w", merged, version2Capture, version1});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "msgsieve-host: " + version1 +
                            " is a version 1 capture, which holds no times: only version 2 captures are merged by "
                            "time\n");
  EXPECT_FALSE(std::ifstream(merged).good());
}

}  // namespace

namespace {

// The lengths of each type in buckets that double, the live verdicts apart,
// at the buckets' edges; the filters pick what is counted.
TEST(RecordsHistogram, CountsEachLengthInItsBucketWithTheVerdictsApart) {
  std::vector<Made> records;
  const auto add = [&records](const char *type, size_t length, capture_format::LiveVerdict verdict) {
    Made one;
    one.details = from("eve", 7, 4, baseMicros, verdict);
    one.message = standin::packMessage(standin::typeCode(type), Bytes(length, 0x41));
    records.push_back(std::move(one));
  };
  using capture_format::liveVerdictNull;
  using capture_format::liveVerdictPassed;
  using capture_format::liveVerdictUnknown;
  // Chosen at the edges of the buckets: 0 and 1 stand alone, 2 and 3 fill one bucket, and 4 and 7
  // are the first and last of the next. Below, 1024 and 2047 are the ends of one bucket and 2048
  // opens the one after it.
  for (const size_t length : {0, 1, 2, 3, 4, 7}) add("blow", length, liveVerdictPassed);
  add("blow", 1024, liveVerdictNull);
  add("blow", 2047, liveVerdictNull);
  add("blow", 2048, liveVerdictUnknown);
  add("talk", 5, liveVerdictPassed);
  const std::string path = captureFile(records);
  const ToolResult result = runTool({"records", "--histogram", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Buckets without a message, here those from 8 to 1,023, get no row. The closing line of each
  // type gives the real shortest and longest length and not the bounds of the buckets: 5 to 5 for
  // a message counted under 4-7.
  EXPECT_EQ(result.out,
            "type         length                    messages       passed         null   unrecorded\n"
            "'blow'       0                                1            1            0            0\n"
            "             1                                1            1            0            0\n"
            "             2-3                              2            2            0            0\n"
            "             4-7                              2            2            0            0\n"
            "             1,024-2,047                      2            0            2            0\n"
            "             2,048-4,095                      1            0            0            1\n"
            "             lengths 0 to 2,048\n"
            "'talk'       4-7                              1            1            0            0\n"
            "             lengths 5 to 5\n");
  // The filter leaves the nine 'blow' records out of the histogram, but they were still read, so
  // the totals say 10 read and 1 selected.
  const ToolResult json = runTool({"records", "--histogram", "--format=json", "--type", "talk", path});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\n  \"histogram\": [\n    {\"type\": \"talk\", \"code\": 1952541803, \"shortest\": 5, "
                          "\"longest\": 5, \"buckets\": [{\"from\": 4, \"to\": 7, \"messages\": 1, \"passed\": 1, "
                          "\"null\": 0, \"unrecorded\": 0}]}\n  ],\n  \"total\": {\"read\": 10, \"selected\": 1},\n"),
            std::string::npos)
      << json.out;
}

}  // namespace
