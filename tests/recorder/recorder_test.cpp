// msgsieve-record.so loaded as a host loads it, with the stand-in services:
// it must screen exactly as msgsieve.so does alone, and record every message
// it hands on, with its sender, room and verdict, to a version 2 capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture_format.h"
#include "message_buffer.h"
#include "message_mix.h"
#include "plugin_loader.h"
#include "record_time.h"
#include "standin.h"

namespace {

namespace format = capture_format;
using Bytes = std::vector<unsigned char>;
using standin::concat;
using standin::EventKind;
using standin::filled;
using standin::text;
using standin::u32;

constexpr char recorderTag[] = "msgsieve-record";

// ---------------------------------------------------------------------------
// A reader of version 2 captures of its own, so that the test does not trust
// the writer's view of the layout.

struct CapturedRecord {
  uint64_t receivedMicros = 0;
  uint8_t senderPresent = 0;
  uint8_t roomFound = 0;
  uint8_t verdict = 0;
  uint8_t operatorBits = 0;
  int32_t userId = 0;
  int32_t rank = 0;
  uint16_t loggedOn = 0;
  int16_t roomId = 0;
  uint16_t propCount = 0;
  std::array<unsigned char, 32> name{};
  Bytes message;
};

struct Capture {
  bool headerOk = false;
  std::vector<CapturedRecord> records;
  size_t leftOver = 0;  // bytes after the last whole record
  size_t size = 0;
};

template <typename T>
T fieldAt(const unsigned char *bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The time of day in microseconds, as a record holds it.
uint64_t microsecondsNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_usec);
}

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Capture readCapture(const std::string &path) {
  const Bytes bytes = readFile(path);
  Capture capture;
  capture.size = bytes.size();
  if (bytes.size() < format::fileHeaderSize) {
    capture.leftOver = bytes.size();
    return capture;
  }
  capture.headerOk = std::memcmp(bytes.data(), "MSGSIEVE", 8) == 0 && fieldAt<uint32_t>(bytes.data(), 8) == 2 &&
                     fieldAt<uint32_t>(bytes.data(), 12) == 0x01020304;
  size_t offset = format::fileHeaderSize;
  while (bytes.size() - offset >= 64 + 12) {
    const unsigned char *at = bytes.data() + offset;
    const uint32_t length = fieldAt<uint32_t>(at, 64 + 4);
    if (bytes.size() - offset - 64 - 12 < length) break;
    CapturedRecord record;
    record.receivedMicros = fieldAt<uint64_t>(at, 0);
    record.senderPresent = at[8];
    record.roomFound = at[9];
    record.verdict = at[10];
    record.operatorBits = at[11];
    record.userId = fieldAt<int32_t>(at, 12);
    record.rank = fieldAt<int32_t>(at, 16);
    record.loggedOn = fieldAt<uint16_t>(at, 20);
    record.roomId = fieldAt<int16_t>(at, 22);
    record.propCount = fieldAt<uint16_t>(at, 24);
    for (size_t index = 26; index < 32; ++index) EXPECT_EQ(at[index], 0) << "reserved byte " << index;
    std::memcpy(record.name.data(), at + 32, 32);
    record.message.assign(at + 64, at + 64 + 12 + length);
    capture.records.push_back(std::move(record));
    offset += 64 + 12 + size_t{length};
  }
  capture.leftOver = bytes.size() - offset;
  return capture;
}

// ---------------------------------------------------------------------------

// What one call of handleMessage did.
struct Screened {
  bool passed = false;
  std::vector<standin::Event> events;
};

bool sameEvent(const standin::Event &one, const standin::Event &other) {
  return one.kind == other.kind && one.user == other.user && one.tag == other.tag && one.text == other.text &&
         one.first == other.first && one.second == other.second;
}

std::string describe(const std::vector<standin::Event> &events) {
  std::string text;
  for (const standin::Event &event : events) {
    text += std::to_string(static_cast<int>(event.kind)) + " [" + event.tag + "] " + event.text + " " +
            std::to_string(event.first) + "," + std::to_string(event.second) + "\n";
  }
  return text;
}

std::vector<std::string> recorderLines(const std::vector<standin::Event> &events) {
  std::vector<std::string> lines;
  for (const standin::Event &event : events) {
    if (event.kind == EventKind::log && event.tag == recorderTag) lines.push_back(event.text);
  }
  return lines;
}

class RecorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    if (recorder().library == nullptr && !standin::loadPlugin(MSGSIEVE_RECORDER_PATH, recorder(), error)) {
      FAIL() << "cannot load the recorder: " << error;
    }
    if (sieve().library == nullptr && !standin::loadPlugin(MSGSIEVE_PLUGIN_PATH, sieve(), error)) {
      FAIL() << "cannot load the plug-in: " << error;
    }
  }

  static standin::LoadedPlugin &recorder() {
    static standin::LoadedPlugin loaded;
    return loaded;
  }
  static standin::LoadedPlugin &sieve() {
    static standin::LoadedPlugin loaded;
    return loaded;
  }

  void SetUp() override {
    ASSERT_NE(recorder().library, nullptr);
    standin::resetHost();
    char pattern[] = "/tmp/msgsieve-record-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }

  void TearDown() override {
    stopAll();
    EXPECT_EQ(standin::liveAllocations(), 0) << "a block was not given back";
    standin::resetHost();
    std::filesystem::remove_all(directory_);
  }

  std::string pathFor(const std::string &name) const { return directory_ + "/" + name; }

  // Starts a plug-in with the pairs given (the vector's first string is the host's).
  static PluginStorage *startPlugin(const standin::LoadedPlugin &plugin, std::vector<std::string> pairs) {
    pairs.insert(pairs.begin(), "chatserver");
    if (plugin.initialize == nullptr) {
      ADD_FAILURE() << "not loaded";
      return nullptr;
    }
    std::vector<char *> vector;
    vector.reserve(pairs.size() + 1);
    for (std::string &word : pairs) vector.push_back(word.data());
    vector.push_back(nullptr);
    return plugin.initialize(nullptr, static_cast<int32_t>(pairs.size()), vector.data());
  }

  // The recorder, recording to the capture named, with the pairs given after its own.
  std::vector<standin::Event> startRecorder(const std::string &capture, std::vector<std::string> pairs = {}) {
    std::vector<std::string> all{"record", capture};
    all.insert(all.end(), pairs.begin(), pairs.end());
    return startRecorderWith(all);
  }

  std::vector<standin::Event> startRecorderWith(const std::vector<std::string> &pairs) {
    standin::clearEvents();
    recorderStorage_ = startPlugin(recorder(), pairs);
    return standin::takeEvents();
  }

  std::vector<standin::Event> stopRecorder() {
    standin::clearEvents();
    if (recorderStorage_ != nullptr) recorder().shutdown(nullptr, recorderStorage_);
    recorderStorage_ = nullptr;
    return standin::takeEvents();
  }

  void stopAll() {
    stopRecorder();
    if (sieveStorage_ != nullptr) sieve().shutdown(nullptr, sieveStorage_);
    sieveStorage_ = nullptr;
  }

  static Screened screenWith(const standin::LoadedPlugin &plugin, PluginStorage *storage, UserRecord *user,
                             const Bytes &whole) {
    if (plugin.handle == nullptr) {
      ADD_FAILURE() << "not loaded";
      return {};
    }
    standin::MessageBuffer message(whole, standin::Placement::odd);
    standin::clearEvents();
    UserRecord *sender = user;
    MessageRecord *returned = plugin.handle(&sender, storage, message.record());
    EXPECT_TRUE(message.unchanged()) << "a message was written into";
    return Screened{returned == message.record(), standin::takeEvents()};
  }

  Screened throughRecorder(UserRecord *user, const Bytes &whole) {
    return screenWith(recorder(), recorderStorage_, user, whole);
  }

  // The same message through the recorder and through the plug-in alone:
  // the same verdict and host calls, but for the recorder's own log lines
  // (appended to recorderLog) and its two queries for the sender after the
  // verdict, while it records. Returns whether it made them.
  bool expectSameAsAlone(UserRecord *user, const Bytes &whole, std::vector<std::string> *recorderLog = nullptr) {
    if (sieveStorage_ == nullptr) {
      sieveStorage_ = startPlugin(sieve(), {});
      standin::clearEvents();
    }
    const Screened alone = screenWith(sieve(), sieveStorage_, user, whole);
    Screened recorded = throughRecorder(user, whole);
    EXPECT_EQ(recorded.passed, alone.passed);
    std::vector<standin::Event> events;
    for (standin::Event &event : recorded.events) {
      if (event.kind == EventKind::log && event.tag == recorderTag) {
        if (recorderLog != nullptr) recorderLog->push_back(event.text);
      } else {
        events.push_back(std::move(event));
      }
    }
    bool queried = false;
    if (user != nullptr && events.size() == alone.events.size() + 2) {
      const standin::Event &rank = events[events.size() - 2];
      const standin::Event &room = events.back();
      EXPECT_EQ(rank.kind, EventKind::rankQuery);
      EXPECT_EQ(rank.user, user);
      EXPECT_EQ(room.kind, EventKind::roomQuery);
      events.resize(events.size() - 2);
      queried = true;
    }
    EXPECT_EQ(events.size(), alone.events.size()) << "alone:\n"
                                                  << describe(alone.events) << "through the recorder:\n"
                                                  << describe(events);
    for (size_t index = 0; index < alone.events.size() && index < events.size(); ++index) {
      EXPECT_TRUE(sameEvent(events[index], alone.events[index])) << describe({events[index]});
    }
    return queried;
  }

  std::string directory_;
  PluginStorage *recorderStorage_ = nullptr;
  PluginStorage *sieveStorage_ = nullptr;
};

// The senders the tests take turns with: the mix's own sender, nobody, an
// operator who has logged on in a room with no record, one of rank 0.
struct Senders {
  UserRecord *users[4];
};

Senders makeSenders() {
  standin::addRoom(mix::senderRoom, mix::propsInRoom);
  standin::addRoom(7, 2);
  Senders senders{};
  senders.users[0] = standin::createUser(mix::senderSpec());
  senders.users[1] = nullptr;
  senders.users[2] = standin::createUser(standin::UserSpec{"keeper", 3, 1, 77, 9, 2});
  senders.users[3] = standin::createUser(standin::UserSpec{"newcomer", 0, 0, 1234567, 7, 0});
  return senders;
}

TEST_F(RecorderTest, ScreensAsThePlugInAloneAndRecordsEveryMessageWithItsSenderRoomAndVerdict) {
  const Senders senders = makeSenders();
  const std::string capture = pathFor("mix.capture");
  const uint64_t startedAt = microsecondsNow();
  const std::vector<std::string> started = recorderLines(startRecorder(capture));
  ASSERT_EQ(started, std::vector<std::string>{"recording started: " + capture + ", limit 1024 MiB"});

  // Enough of the mix to fill the recorder's buffer several times over.
  const Bytes stream = mix::generate(30000);
  std::vector<const unsigned char *> starts;
  ASSERT_TRUE(mix::splitMessages(stream, starts));
  std::vector<Bytes> sent;
  std::vector<bool> passed;
  std::vector<UserRecord *> from;
  for (size_t index = 0; index < starts.size(); ++index) {
    const unsigned char *at = starts[index];
    const size_t size = 12 + size_t{fieldAt<uint32_t>(at, 4)};
    Bytes whole(at, at + size);
    UserRecord *user = senders.users[index % 4];
    std::vector<std::string> lines;
    ASSERT_EQ(expectSameAsAlone(user, whole, &lines), user != nullptr) << "message " << index;
    ASSERT_TRUE(lines.empty()) << lines[0];
    passed.push_back(screenWith(sieve(), sieveStorage_, user, whole).passed);
    from.push_back(user);
    sent.push_back(std::move(whole));
  }
  const uint64_t stoppedAt = microsecondsNow();
  const std::vector<std::string> stopped = recorderLines(stopRecorder());
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_EQ(stopped[0].rfind(
                "recording stopped at shut-down: " + capture + "; " + std::to_string(sent.size()) + " messages, ", 0),
            0U)
      << stopped[0];

  struct stat status {};
  ASSERT_EQ(stat(capture.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777U, 0600U);

  const Capture read = readCapture(capture);
  ASSERT_TRUE(read.headerOk);
  EXPECT_EQ(read.leftOver, 0U);
  ASSERT_EQ(read.records.size(), sent.size());
  EXPECT_NE(stopped[0].find(std::to_string(read.size) + " bytes"), std::string::npos) << stopped[0];
  uint64_t previous = 0;
  for (size_t index = 0; index < sent.size(); ++index) {
    const CapturedRecord &record = read.records[index];
    SCOPED_TRACE("record " + std::to_string(index));
    // The time of day as this process reads it, in microseconds.
    EXPECT_GE(record.receivedMicros, startedAt);
    EXPECT_LE(record.receivedMicros, stoppedAt);
    EXPECT_GE(record.receivedMicros, previous);
    previous = record.receivedMicros;
    EXPECT_EQ(record.verdict, passed[index] ? format::liveVerdictPassed : format::liveVerdictNull);
    // Extended info may hold passwords, which the masking test looks at.
    const bool isInfo = fieldAt<uint32_t>(sent[index].data(), 0) == standin::typeCode("sInf");
    if (isInfo) {
      EXPECT_EQ(record.message.size(), sent[index].size());
    } else {
      EXPECT_EQ(record.message, sent[index]);
    }
    const UserRecord *user = from[index];
    // The buffer is used again after each write, so a record without a
    // sender must clear every sender and room field itself.
    if (user == nullptr) {
      EXPECT_EQ(record.senderPresent, 0);
      EXPECT_EQ(record.roomFound, 0);
      EXPECT_EQ(record.operatorBits, 0);
      EXPECT_EQ(record.userId, 0);
      EXPECT_EQ(record.rank, 0);
      EXPECT_EQ(record.loggedOn, 0);
      EXPECT_EQ(record.roomId, 0);
      EXPECT_EQ(record.propCount, 0);
      EXPECT_EQ(record.name, (std::array<unsigned char, 32>{}));
      continue;
    }
    EXPECT_EQ(record.senderPresent, 1);
    const auto *bytes = reinterpret_cast<const unsigned char *>(user);
    EXPECT_EQ(record.operatorBits, bytes[52]);
    EXPECT_EQ(record.userId, fieldAt<int32_t>(bytes, 1140));
    EXPECT_EQ(record.loggedOn, fieldAt<uint16_t>(bytes, 1128));
    EXPECT_EQ(record.roomId, fieldAt<int16_t>(bytes, 1220));
    EXPECT_EQ(0, std::memcmp(record.name.data(), bytes + 1232, 32));
    if (user == senders.users[0]) {
      EXPECT_EQ(record.rank, 2);
      EXPECT_EQ(record.roomFound, 1);
      EXPECT_EQ(record.propCount, mix::propsInRoom);
    } else if (user == senders.users[2]) {
      EXPECT_EQ(record.rank, 2);
      EXPECT_EQ(record.roomFound, 0) << "room 9 has no record";
      EXPECT_EQ(record.propCount, 0);
    } else {
      EXPECT_EQ(record.rank, 0);
      EXPECT_EQ(record.roomFound, 1);
      EXPECT_EQ(record.propCount, 2);
    }
  }
}

// The capture says enough to screen each message again as it was screened
// live: the sender and room are rebuilt from its record alone, in a host
// that has forgotten the live ones.
TEST_F(RecorderTest, ReplayingTheCaptureReproducesEveryVerdictMessageByMessage) {
  const Senders senders = makeSenders();
  const std::string capture = pathFor("replay.capture");
  startRecorder(capture);
  const Bytes stream = mix::generate(20000);
  std::vector<const unsigned char *> starts;
  ASSERT_TRUE(mix::splitMessages(stream, starts));
  for (size_t index = 0; index < starts.size(); ++index) {
    const Bytes whole(starts[index], starts[index] + 12 + fieldAt<uint32_t>(starts[index], 4));
    throughRecorder(senders.users[index % 4], whole);
  }
  stopRecorder();

  const Capture read = readCapture(capture);
  ASSERT_EQ(read.records.size(), starts.size());
  standin::resetHost();
  UserRecord *sender = standin::createUser(standin::UserSpec{});
  sieveStorage_ = startPlugin(sieve(), {});
  size_t passed = 0;
  for (size_t index = 0; index < read.records.size(); ++index) {
    const CapturedRecord &record = read.records[index];
    unsigned char name[32];
    std::memcpy(name, record.name.data(), sizeof name);
    standin::setUser(sender, record.userId, record.operatorBits, record.loggedOn, record.roomId, record.rank, name);
    standin::setRoomFound(record.roomId, record.roomFound != 0, record.propCount);
    const Screened again =
        screenWith(sieve(), sieveStorage_, record.senderPresent != 0 ? sender : nullptr, record.message);
    ASSERT_EQ(again.passed ? format::liveVerdictPassed : format::liveVerdictNull, record.verdict)
        << "message " << index;
    passed += again.passed ? 1 : 0;
  }
  // The mix has refusals and drops as well as passes, for every sender.
  EXPECT_GT(passed, read.records.size() / 2);
  EXPECT_LT(passed, read.records.size());
}

// Extended-info messages with passwords, each refused by the plug-in so that
// it dumps them: passwords around a tag the rule does not know, one cut at the
// end of the payload, one after a negative length (everything after that
// entry's header is masked), and one longer than the recorder's buffer.
Bytes infoEntry(std::string_view tag, const Bytes &data) {
  return concat({u32(standin::typeCode(tag)), u32(static_cast<uint32_t>(data.size())), data});
}

Bytes passwordEntry(std::string_view password) {
  return infoEntry("PASS", concat({Bytes{static_cast<unsigned char>(password.size())}, text(password)}));
}

// The offsets of a dump's masked bytes: "**" in the hex column.
std::set<size_t> maskedInDump(const std::vector<std::string> &lines) {
  std::set<size_t> masked;
  for (const std::string &line : lines) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || line.size() < blank + 1 + 35) continue;
    const size_t base = std::stoul(line.substr(0, blank), nullptr, 16);
    for (size_t index = 0; index < 16; ++index) {
      const size_t column = blank + 1 + index * 2 + index / 4;
      if (line.compare(column, 2, "**") == 0) masked.insert(base + index);
    }
  }
  return masked;
}

TEST_F(RecorderTest, WritesThePasswordsAsStarsExactlyWhereTheDumpMasksThem) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  struct Case {
    std::string name;
    Bytes payload;
  };
  const Bytes longPassword = filled(300000, 'p');  // across more than one buffer
  const std::vector<Case> cases = {
      {"two passwords",
       concat({Bytes(4, 0), infoEntry("NAME", concat({Bytes{9}, text("anna")})), passwordEntry("secret"),
               infoEntry("ODDT", text("xyz")), passwordEntry("hunter2"), Bytes(3, 0xEE)})},
      {"cut at the end", concat({Bytes(4, 0), passwordEntry("ok"), u32(standin::typeCode("PASS")), u32(40), Bytes{39},
                                 text("truncated")})},
      {"after a negative length", concat({Bytes(4, 0), passwordEntry("first"), u32(standin::typeCode("TYPE")),
                                          u32(0xFFFFFFF0U), passwordEntry("unseen")})},
      {"long",
       concat({Bytes(4, 0), u32(standin::typeCode("PASS")), u32(300001), Bytes{0xFF}, longPassword, Bytes(3, 0)})},
  };
  const std::string capture = pathFor("info.capture");
  startRecorder(capture);
  sieveStorage_ = startPlugin(sieve(), {});
  PluginStorage *alone = sieveStorage_;
  std::vector<std::set<size_t>> expected;
  std::vector<Bytes> sent;
  for (const Case &entry : cases) {
    const Bytes whole = standin::packMessage(standin::typeCode("sInf"), entry.payload);
    const Screened dumped = screenWith(sieve(), alone, user, whole);
    std::vector<std::string> dumpLines;
    for (const standin::Event &event : dumped.events) {
      if (event.kind == EventKind::log && event.text.rfind("Message ", 0) != 0) dumpLines.push_back(event.text);
    }
    ASSERT_FALSE(dumpLines.empty()) << entry.name << ": not refused, so not dumped";
    expected.push_back(maskedInDump(dumpLines));
    throughRecorder(user, whole);
    sent.push_back(whole);
  }
  stopRecorder();

  const Capture read = readCapture(capture);
  ASSERT_EQ(read.records.size(), cases.size());
  EXPECT_EQ(read.leftOver, 0U);
  for (size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    EXPECT_FALSE(expected[index].empty());
    const Bytes &recorded = read.records[index].message;
    ASSERT_EQ(recorded.size(), sent[index].size());
    size_t differences = 0;
    for (size_t at = 0; at < recorded.size(); ++at) {
      const bool masked = expected[index].count(at) != 0;
      const unsigned char want = masked ? '*' : sent[index][at];
      if (recorded[at] != want && differences++ < 5) ADD_FAILURE() << "byte " << at << (masked ? " (masked)" : "");
    }
    EXPECT_EQ(differences, 0U);
  }
  // The passwords themselves are nowhere in the file.
  const Bytes file = readFile(capture);
  const std::string_view all(reinterpret_cast<const char *>(file.data()), file.size());
  for (const char *password : {"secret", "hunter2", "truncated", "unseen", "pppppppp"}) {
    EXPECT_EQ(all.find(password), std::string_view::npos) << password;
  }
  EXPECT_NE(all.find("anna"), std::string_view::npos) << "only passwords are masked";
}

// A file that cannot take more: writes beyond RLIMIT_FSIZE fail (EFBIG, as
// a full disk fails with ENOSPC), with SIGXFSZ ignored as a host would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit saved_{};
  sighandler_t previousHandler_ = SIG_DFL;
};

TEST_F(RecorderTest, AFileThatFillsEndsTheRecordingWithOneLineAndScreeningGoesOn) {
  const Senders senders = makeSenders();
  const std::string capture = pathFor("full.capture");
  const Bytes stream = mix::generate(40000);  // about 3.8 MB recorded
  std::vector<const unsigned char *> starts;
  ASSERT_TRUE(mix::splitMessages(stream, starts));
  std::vector<std::string> lines;
  {
    const FileSizeLimit limit(1000000);
    lines = recorderLines(startRecorder(capture));
    for (size_t index = 0; index < starts.size(); ++index) {
      const Bytes whole(starts[index], starts[index] + 12 + fieldAt<uint32_t>(starts[index], 4));
      const bool ended = lines.size() > 1;
      const bool queried = expectSameAsAlone(senders.users[index % 4], whole, &lines);
      // Once the recording has ended the recorder queries nothing.
      if (ended) {
        ASSERT_FALSE(queried) << "message " << index;
      }
    }
    const std::vector<std::string> last = recorderLines(stopRecorder());
    lines.insert(lines.end(), last.begin(), last.end());
  }
  ASSERT_EQ(lines.size(), 2U) << "started, then stopped once";
  const Capture read = readCapture(capture);
  EXPECT_TRUE(read.headerOk);
  EXPECT_EQ(read.size, 1000000U);
  EXPECT_GT(read.records.size(), 5000U);
  EXPECT_GT(read.leftOver, 0U) << "the limit falls inside a record";
  // The count is of the records the file holds whole.
  EXPECT_EQ(lines[1], "recording stopped: cannot write " + capture + ": File too large; " +
                          std::to_string(read.records.size()) + " messages, 1000000 bytes written");
}

// Records larger than the buffer go in pieces across writes: a write that
// fails counts only those that reached the file whole, whether the one cut
// began in an earlier buffer or in the one that failed.
TEST_F(RecorderTest, AFailedWriteCountsOnlyTheRecordsTheFileHoldsWhole) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  struct Case {
    rlim_t fileLimit;
    size_t payload;
    size_t whole;  // records of that payload wholly below the limit
  };
  const std::vector<Case> cases = {
      {1000000, 100000, 9},  // cut inside a record begun in an earlier buffer
      {600000, 300000, 1},   // each record larger than the buffer
      {300100, 50000, 5},    // cut inside the buffer's own records
  };
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.fileLimit);
    const std::string capture = pathFor("cut" + std::to_string(entry.fileLimit));
    const Bytes chat =
        standin::packMessage(standin::typeCode("talk"), concat({filled(entry.payload - 1, 'a'), Bytes{0}}));
    std::vector<std::string> lines;
    {
      const FileSizeLimit limit(entry.fileLimit);
      lines = recorderLines(startRecorder(capture));
      for (int count = 0; count < 20; ++count) {
        const std::vector<std::string> more = recorderLines(throughRecorder(user, chat).events);
        lines.insert(lines.end(), more.begin(), more.end());
      }
      const std::vector<std::string> last = recorderLines(stopRecorder());
      lines.insert(lines.end(), last.begin(), last.end());
    }
    const Capture read = readCapture(capture);
    EXPECT_EQ(read.records.size(), entry.whole);
    EXPECT_EQ(read.size, entry.fileLimit);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], "recording stopped: cannot write " + capture + ": File too large; " +
                            std::to_string(entry.whole) + (entry.whole == 1 ? " message, " : " messages, ") +
                            std::to_string(entry.fileLimit) + " bytes written");
  }
}

TEST_F(RecorderTest, TheRecordLimitEndsTheRecordingBeforeARecordWouldCrossIt) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const std::string capture = pathFor("limited.capture");
  const std::vector<std::string> started = recorderLines(startRecorder(capture, {"recordlimit", "1"}));
  ASSERT_EQ(started, std::vector<std::string>{"recording started: " + capture + ", limit 1 MiB"});
  // Chat of 100,000 bytes: ten such records fit in 1 MiB, the eleventh does not.
  const Bytes chat = standin::packMessage(standin::typeCode("talk"), concat({filled(99999, 'a'), Bytes{0}}));
  std::vector<std::string> lines;
  for (int count = 0; count < 14; ++count) {
    EXPECT_EQ(expectSameAsAlone(user, chat, &lines), count < 10) << "message " << count;
  }
  const std::vector<std::string> atShutdown = recorderLines(stopRecorder());
  EXPECT_TRUE(atShutdown.empty());
  const uint64_t expectedSize = 16 + 10 * (64 + 12 + 100000);
  ASSERT_EQ(lines,
            std::vector<std::string>{"recording stopped: " + capture + " reached its limit of 1 MiB; 10 messages, " +
                                     std::to_string(expectedSize) + " bytes"});
  const Capture read = readCapture(capture);
  EXPECT_EQ(read.records.size(), 10U);
  EXPECT_EQ(read.leftOver, 0U);
  EXPECT_EQ(read.size, expectedSize);
}

// Chat of 100,000 bytes that says which message it is: ten such records fill
// a file of 1 MiB (1,000,776 bytes), the eleventh goes to the next.
Bytes numberedChat(size_t number) {
  const std::string label = "message " + std::to_string(number) + " ";
  return standin::packMessage(standin::typeCode("talk"),
                              concat({text(label), filled(99999 - label.size(), 'a'), Bytes{0}}));
}

constexpr size_t fullFileSize = 16 + 10 * (64 + 12 + 100000);

std::string fullLine(const std::string &name) {
  return name + " reached its limit of 1 MiB; 10 messages, " + std::to_string(fullFileSize) + " bytes";
}

std::vector<std::string> filesIn(const std::string &directory) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef MSGSIEVE_HOST_TOOL
// What msgsieve-host replay says of a capture: its "N messages (B bytes)".
std::string replayedCounts(const std::string &capture) {
  const std::string command = std::string(MSGSIEVE_HOST_TOOL) + " -p " + MSGSIEVE_PLUGIN_PATH + " replay " + capture;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  const size_t found = output.find(" messages (");
  const size_t lineStart = found == std::string::npos ? 0 : output.rfind('\n', found) + 1;
  const size_t lineEnd = output.find(')', found);
  if (status != 0 || found == std::string::npos || lineEnd == std::string::npos) return output;
  return output.substr(lineStart, lineEnd + 1 - lineStart);
}
#endif

// The flight recorder: through more switches than the ring has files, each
// file a whole capture of its own, the oldest removed, and the files left
// read back in order of their names hold the last messages sent, each once.
TEST_F(RecorderTest, ARingOfFilesKeepsTheLastMessagesEachOnceInNameOrder) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const std::string ringDirectory = pathFor("ring");
  ASSERT_TRUE(std::filesystem::create_directory(ringDirectory));
  const std::string capture = ringDirectory + "/flight.capture";
  EXPECT_EQ(recorderLines(startRecorder(capture, {"recordlimit", "1", "recordfiles", "3"})),
            std::vector<std::string>{"recording started: " + capture + ", limit 1 MiB, a ring of 3 files"});
  constexpr size_t sent = 47;
  std::vector<std::string> lines;
  for (size_t number = 0; number < sent; ++number) {
    ASSERT_TRUE(expectSameAsAlone(user, numberedChat(number), &lines)) << "message " << number;
  }
  const std::vector<std::string> stopped = recorderLines(stopRecorder());
  lines.insert(lines.end(), stopped.begin(), stopped.end());
  const std::string prefix = "recording goes on in " + capture;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       prefix + ".1: " + fullLine(capture),
                       prefix + ".2: " + fullLine(capture + ".1"),
                       prefix + ".3: " + fullLine(capture + ".2") + "; " + capture + " removed",
                       prefix + ".4: " + fullLine(capture + ".3") + "; " + capture + ".1 removed",
                       "recording stopped at shut-down: " + capture + ".4; 7 messages, " +
                           std::to_string(16 + 7 * (64 + 12 + 100000)) + " bytes",
                   }));
  EXPECT_EQ(filesIn(ringDirectory),
            (std::vector<std::string>{"flight.capture.2", "flight.capture.3", "flight.capture.4"}));
  size_t next = 20;  // the first message of the oldest file kept
  // Each with what the tool's own reader finds in it.
  const std::vector<std::pair<std::string, std::string>> kept = {{".2", "10 messages (1,000,776 bytes)"},
                                                                 {".3", "10 messages (1,000,776 bytes)"},
                                                                 {".4", "7 messages (700,548 bytes)"}};
  for (const auto &[suffix, replayed] : kept) {
    const std::string file = capture + suffix;
    SCOPED_TRACE(file);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0600U);
    const Capture read = readCapture(file);
    EXPECT_TRUE(read.headerOk);
    EXPECT_EQ(read.leftOver, 0U);
    for (const CapturedRecord &record : read.records) {
      EXPECT_EQ(record.message, numberedChat(next)) << "message " << next;
      ++next;
    }
#ifdef MSGSIEVE_HOST_TOOL
    EXPECT_EQ(replayedCounts(file), replayed);
#endif
  }
  EXPECT_EQ(next, sent);
}

// Writes "keep" over the start of a file, its size unchanged, until the file
// system dates the write later than the file's last one (its clock may tick
// only every few milliseconds).
void rewriteStartInPlace(const std::string &path) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file << "keep";
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    if (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) return;
    usleep(1000);
  }
  FAIL() << "the modification time of " << path << " never moved";
}

// A name the ring would use that is not a file of this recording: the file
// is left as it is and the recording stops with one line; screening goes on.
// The oldest name can stand for another file on the very inode the ring's
// file had: the file system hands the inode just freed to the next file made
// (ext4 does), and a file written over in place keeps its inode for certain.
TEST_F(RecorderTest, TheRingNeverRemovesOrOverwritesAFileItDidNotMake) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  enum class Touch : uint8_t { replaced, linked, deleted, writtenOver, rewrittenAtItsSize };
  struct Case {
    std::string name;
    size_t touchAfter;    // messages sent before the name is touched
    std::string touched;  // the suffix of the name touched
    Touch touch;
    size_t recorded;  // messages recorded when the recording stops
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"the next name taken", 0, ".1", Touch::replaced, 10, {"c", "c.1"}},
      {"the next name taken by a link", 0, ".2", Touch::linked, 20, {"c", "c.1", "c.2"}},
      {"the oldest replaced while it is written", 5, "", Touch::replaced, 30, {"c", "c.1", "c.2"}},
      {"the oldest replaced once it is closed", 15, "", Touch::replaced, 30, {"c", "c.1", "c.2"}},
      {"the oldest written over in place", 15, "", Touch::writtenOver, 30, {"c", "c.1", "c.2"}},
      {"the oldest rewritten in place at its own size", 15, "", Touch::rewrittenAtItsSize, 30, {"c", "c.1", "c.2"}},
      {"the oldest deleted", 5, "", Touch::deleted, 47, {"c.2", "c.3", "c.4"}},
  };
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string ringDirectory = pathFor("ring " + entry.name);
    ASSERT_TRUE(std::filesystem::create_directory(ringDirectory));
    const std::string capture = ringDirectory + "/c";
    const std::string touched = capture + entry.touched;
    const std::string target = pathFor("target " + entry.name);
    { std::ofstream(target) << "keep"; }
    std::vector<std::string> lines = recorderLines(startRecorder(capture, {"recordlimit", "1", "recordfiles", "3"}));
    size_t recorded = 0;
    for (size_t number = 0; number < 47; ++number) {
      if (number == entry.touchAfter) {
        switch (entry.touch) {
          case Touch::replaced:
          case Touch::deleted:
            std::filesystem::remove(touched);
            if (entry.touch == Touch::replaced) std::ofstream(touched) << "keep";
            break;
          case Touch::linked:
            ASSERT_EQ(symlink(target.c_str(), touched.c_str()), 0);
            break;
          case Touch::writtenOver:
            std::ofstream(touched) << "keep";
            break;
          case Touch::rewrittenAtItsSize:
            rewriteStartInPlace(touched);
            break;
        }
      }
      recorded += expectSameAsAlone(user, numberedChat(number), &lines) ? 1 : 0;
    }
    const std::vector<std::string> stopped = recorderLines(stopRecorder());
    lines.insert(lines.end(), stopped.begin(), stopped.end());
    EXPECT_EQ(recorded, entry.recorded);
    EXPECT_EQ(filesIn(ringDirectory), entry.files);
    EXPECT_EQ(readFile(target), (Bytes{'k', 'e', 'e', 'p'}));
    if (entry.touch == Touch::rewrittenAtItsSize) {
      const Bytes kept = readFile(touched);
      EXPECT_EQ(kept.size(), fullFileSize);
      EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 4), (Bytes{'k', 'e', 'e', 'p'}));
    } else if (entry.touch != Touch::linked && entry.touch != Touch::deleted) {
      EXPECT_EQ(readFile(touched), (Bytes{'k', 'e', 'e', 'p'}));
    }
    ASSERT_FALSE(lines.empty());
    const std::string full = capture + (entry.recorded == 10 ? "" : "." + std::to_string(entry.recorded / 10 - 1));
    if (entry.touch == Touch::deleted) {
      ASSERT_EQ(lines.size(), 6U);
      EXPECT_EQ(lines[3], "recording goes on in " + capture + ".3: " + fullLine(capture + ".2"));
      EXPECT_EQ(lines.back(), "recording stopped at shut-down: " + capture + ".4; 7 messages, " +
                                  std::to_string(16 + 7 * (64 + 12 + 100000)) + " bytes");
    } else if (entry.touched.empty()) {
      EXPECT_EQ(lines.back(), "recording stopped: " + fullLine(full) + "; " + touched +
                                  " is not a file of this recording, and the ring never removes another");
    } else {
      EXPECT_EQ(lines.back(), "recording stopped: " + fullLine(full) + "; " + touched +
                                  " exists already, and a capture never overwrites");
    }
  }
}

// An earlier ring's file under the same name would sort among the new ring's
// files, so a ring starts only where there is none; a single file does not
// care, as before.
TEST_F(RecorderTest, ARingDoesNotStartAmongTheFilesOfAnEarlierOne) {
  struct Case {
    std::string leftOver;
    std::string ringSize;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"c.7", "3", false}, {"c.12345678901234567890", "2", false},
      {"c.7", "1", true},  {"c.", "3", true},
      {"c.7x", "3", true}, {"c.x7", "3", true},
      {"cc.7", "3", true}, {"c.123456789012345678901", "3", true},
  };
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.leftOver + " with recordfiles " + entry.ringSize);
    const std::string ringDirectory = pathFor("earlier " + entry.leftOver + " " + entry.ringSize);
    ASSERT_TRUE(std::filesystem::create_directory(ringDirectory));
    const std::string capture = ringDirectory + "/c";
    { std::ofstream(ringDirectory + "/" + entry.leftOver) << "keep"; }
    const std::vector<std::string> lines = recorderLines(startRecorder(capture, {"recordfiles", entry.ringSize}));
    ASSERT_EQ(lines.size(), 1U);
    if (entry.starts) {
      EXPECT_EQ(lines[0].rfind("recording started: " + capture + ", limit 1024 MiB", 0), 0U) << lines[0];
    } else {
      EXPECT_EQ(lines[0], "recording not started: " + ringDirectory + "/" + entry.leftOver +
                              " exists already, and a ring of files never mixes with another");
    }
    EXPECT_EQ(std::filesystem::exists(capture), entry.starts);
    stopRecorder();
    EXPECT_EQ(readFile(ringDirectory + "/" + entry.leftOver), (Bytes{'k', 'e', 'e', 'p'}));
  }
}

// A record that ends exactly at the limit is kept, and the next one ends the
// recording; a record one byte longer ends it instead of being written.
TEST_F(RecorderTest, ARecordThatEndsExactlyAtTheLimitIsKept) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const Bytes chat = standin::packMessage(standin::typeCode("talk"), concat({filled(99999, 'a'), Bytes{0}}));
  const uint64_t limit = 1U << 20U;
  const uint64_t tenChats = 16 + 10 * (64 + 12 + 100000);
  const uint64_t lastFitting = limit - tenChats - 64 - 12;  // the payload that fills the file to its limit
  for (const uint64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const std::string capture = pathFor("boundary" + std::to_string(extra) + ".capture");
    recorderLines(startRecorder(capture, {"recordlimit", "1"}));
    std::vector<std::string> lines;
    for (int count = 0; count < 10; ++count) expectSameAsAlone(user, chat, &lines);
    const Bytes last = standin::packMessage(
        standin::typeCode("talk"), concat({filled(static_cast<size_t>(lastFitting + extra) - 1, 'b'), Bytes{0}}));
    EXPECT_EQ(expectSameAsAlone(user, last, &lines), extra == 0);
    EXPECT_EQ(lines.empty(), extra == 0);
    expectSameAsAlone(user, chat, &lines);
    stopRecorder();
    const uint64_t size = extra == 0 ? limit : tenChats;
    EXPECT_EQ(lines,
              std::vector<std::string>{"recording stopped: " + capture + " reached its limit of 1 MiB; " +
                                       (extra == 0 ? "11" : "10") + " messages, " + std::to_string(size) + " bytes"});
    const Capture read = readCapture(capture);
    EXPECT_EQ(read.records.size(), extra == 0 ? 11U : 10U);
    EXPECT_EQ(read.leftOver, 0U);
    EXPECT_EQ(read.size, size);
  }
}

TEST_F(RecorderTest, ABadRecordLimitIsLoggedAndTheDefaultKept) {
  for (const char *value : {"0", "-5", "ten", "12MB", "", "4294967296"}) {
    SCOPED_TRACE(value);
    const std::string capture = pathFor(std::string("bad") + value);
    const std::vector<std::string> lines = recorderLines(startRecorder(capture, {"recordlimit", value}));
    EXPECT_EQ(lines, (std::vector<std::string>{std::string("bad recordlimit: ") + value,
                                               "recording started: " + capture + ", limit 1024 MiB"}));
    stopRecorder();
  }
  // The same for the ring's size, which goes up to 10000 files.
  for (const char *value : {"0", "-1", "two", "3x", "", "10001"}) {
    SCOPED_TRACE(value);
    const std::string capture = pathFor(std::string("ring") + value);
    const std::vector<std::string> lines = recorderLines(startRecorder(capture, {"recordfiles", value}));
    EXPECT_EQ(lines, (std::vector<std::string>{std::string("bad recordfiles: ") + value,
                                               "recording started: " + capture + ", limit 1024 MiB"}));
    stopRecorder();
  }
  EXPECT_EQ(
      recorderLines(startRecorder(pathFor("most"), {"recordfiles", "10000"})),
      std::vector<std::string>{"recording started: " + pathFor("most") + ", limit 1024 MiB, a ring of 10000 files"});
  stopRecorder();
}

TEST_F(RecorderTest, AnExistingFileIsNeverOverwrittenAndARestartNeedsANewName) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const Bytes chat = standin::packMessage(standin::typeCode("talk"), concat({text("hello"), Bytes{0}}));
  const std::string capture = pathFor("first.capture");
  startRecorder(capture);
  EXPECT_TRUE(expectSameAsAlone(user, chat));
  stopRecorder();
  const Bytes firstFile = readFile(capture);
  ASSERT_EQ(readCapture(capture).records.size(), 1U);

  // Started again with the same name: the file stays as it was, screening goes on.
  EXPECT_EQ(recorderLines(startRecorder(capture)),
            std::vector<std::string>{"recording not started: " + capture +
                                     " exists already, and a capture never overwrites"});
  EXPECT_FALSE(expectSameAsAlone(user, chat));
  EXPECT_TRUE(recorderLines(stopRecorder()).empty());
  EXPECT_EQ(readFile(capture), firstFile);

  // A link to another file is refused too.
  const std::string target = pathFor("target");
  { std::ofstream(target) << "keep"; }
  const std::string link = pathFor("link.capture");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(recorderLines(startRecorder(link)).size(), 1U);
  stopRecorder();
  EXPECT_EQ(readFile(target), (Bytes{'k', 'e', 'e', 'p'}));

  // A name that cannot be created.
  const std::string nowhere = pathFor("no/such/directory");
  EXPECT_EQ(recorderLines(startRecorder(nowhere)), std::vector<std::string>{"recording not started: cannot create " +
                                                                            nowhere + ": No such file or directory"});
  EXPECT_FALSE(expectSameAsAlone(user, chat));
  stopRecorder();

  // A new name records again.
  const std::string second = pathFor("second.capture");
  startRecorder(second);
  EXPECT_TRUE(expectSameAsAlone(user, chat));
  stopRecorder();
  EXPECT_EQ(readCapture(second).records.size(), 1U);
}

// The screening plug-in sees the host's first string and every pair not the
// recorder's, in order, so its settings line and complaints are its own.
TEST_F(RecorderTest, HandsEveryOtherParameterOnInOrder) {
  const std::vector<std::string> pairs = {"page", "on", "bogus", "1", "maxblowthru", "300", "trailing"};
  standin::clearEvents();
  sieveStorage_ = startPlugin(sieve(), pairs);
  std::vector<standin::Event> alone = standin::takeEvents();
  std::vector<std::string> withOwn = {
      "RECORD", pathFor("x.capture"), "page",        "on",  "recordlimit", "2",      "bogus",   "1",
      "Plugin", MSGSIEVE_PLUGIN_PATH, "maxblowthru", "300", "unscreened",  "refuse", "trailing"};
  std::vector<standin::Event> recorded = startRecorderWith(withOwn);
  ASSERT_GE(recorded.size(), alone.size() + 2);
  EXPECT_EQ(recorded.front().kind, EventKind::allocation) << "the recorder's own block";
  recorded.erase(recorded.begin());
  EXPECT_EQ(recorderLines(recorded),
            std::vector<std::string>{"recording started: " + pathFor("x.capture") + ", limit 2 MiB"});
  recorded.pop_back();
  ASSERT_EQ(recorded.size(), alone.size()) << describe(recorded);
  for (size_t index = 0; index < alone.size(); ++index) {
    EXPECT_TRUE(sameEvent(recorded[index], alone[index])) << describe({recorded[index]});
  }
}

TEST_F(RecorderTest, FindsThePlugInBesideItselfByDefault) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const Bytes chat = standin::packMessage(standin::typeCode("talk"), concat({text("hi"), Bytes{0}}));
  // No pair at all: the plug-in from the recorder's directory, and no recording.
  EXPECT_EQ(recorderLines(startRecorderWith({})),
            std::vector<std::string>{"recording not started: no record FILE among the start-up parameters"});
  ASSERT_NE(recorderStorage_, nullptr);
  EXPECT_FALSE(expectSameAsAlone(user, chat));
  stopRecorder();
}

std::vector<std::string> linesTagged(const std::vector<standin::Event> &events, const std::string &tag) {
  std::vector<std::string> lines;
  for (const standin::Event &event : events) {
    if (event.kind == EventKind::log && event.tag == tag) lines.push_back(event.text);
  }
  return lines;
}

// A screening plug-in that cannot be used leaves the server unscreened: the
// recorder says so loudly at start-up, as a plug-in that cannot start does,
// passes every message as the host would, records nothing, and at shut-down
// says how many went through unscreened.
TEST_F(RecorderTest, APlugInItCannotUseIsADisasterAndTheMessagesPassedUnscreenedAreCounted) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  // A message msgsieve.so refuses: it must pass all the same.
  const Bytes refused = standin::packMessage(standin::typeCode("draw"), Bytes{1, 2});
  const std::string directory = pathFor("plugins");
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  const std::string notAPlugIn = pathFor("notes.so");
  { std::ofstream(notAPlugIn) << std::string(100, 'x'); }  // longer than an ELF header
  // An ELF header of the other word size, padded to a whole header.
  const std::string otherSize = pathFor("other.so");
  {
    Bytes header(64, 0);
    const Bytes ident = {0x7f, 'E', 'L', 'F', static_cast<unsigned char>(sizeof(void *) == 8 ? 1 : 2), 1, 1};
    std::copy(ident.begin(), ident.end(), header.begin());
    std::ofstream(otherSize, std::ios::binary).write(reinterpret_cast<const char *>(header.data()), 64);
  }
  const std::string otherClass = sizeof(void *) == 8 ? "ELFCLASS32" : "ELFCLASS64";
  struct Case {
    std::string path;
    std::string startLine;
    int messages;
    std::string endLine;
  };
  const std::string cannotLoad = "msgsieve-record: cannot load the screening plug-in ";
  const std::string unscreened = "; messages pass unscreened";
  const std::vector<Case> cases = {
      {pathFor("msgsieve.so"),
       cannotLoad + pathFor("msgsieve.so") + ": cannot open shared object file: No such file or directory" + unscreened,
       3, "msgsieve-record: shut down; 3 messages passed unscreened"},
      {directory, cannotLoad + directory + ": cannot read file data: Is a directory" + unscreened, 1,
       "msgsieve-record: shut down; 1 message passed unscreened"},
      {notAPlugIn, cannotLoad + notAPlugIn + ": invalid ELF header" + unscreened, 0,
       "msgsieve-record: shut down; 0 messages passed unscreened"},
      {otherSize, cannotLoad + otherSize + ": wrong ELF class: " + otherClass + unscreened, 2,
       "msgsieve-record: shut down; 2 messages passed unscreened"},
      {"libm.so.6",
       "msgsieve-record: cannot use libm.so.6 as the screening plug-in: it lacks the entry point "
       "initializeServerPlugin" +
           unscreened,
       2, "msgsieve-record: shut down; 2 messages passed unscreened"},
      {MSGSIEVE_RECORDER_PATH,
       std::string("msgsieve-record: cannot use ") + MSGSIEVE_RECORDER_PATH +
           " as the screening plug-in: it is the recorder itself" + unscreened,
       1, "msgsieve-record: shut down; 1 message passed unscreened"},
  };
  const std::string capture = pathFor("never.capture");
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.path);
    const std::vector<standin::Event> started = startRecorderWith({"plugin", entry.path, "record", capture});
    ASSERT_NE(recorderStorage_, nullptr) << "the block stays, to count what passes";
    EXPECT_EQ(linesTagged(started, "DISASTER: "), std::vector<std::string>{entry.startLine});
    EXPECT_TRUE(recorderLines(started).empty());
    for (int count = 0; count < entry.messages; ++count) {
      const Screened screened = throughRecorder(user, refused);
      EXPECT_TRUE(screened.passed);
      EXPECT_TRUE(screened.events.empty()) << describe(screened.events);
    }
    const std::vector<standin::Event> stopped = stopRecorder();
    EXPECT_EQ(linesTagged(stopped, "DISASTER: "), std::vector<std::string>{entry.endLine});
    EXPECT_EQ(stopped.size(), 2U) << "the line and the block given back:\n" << describe(stopped);
    EXPECT_FALSE(std::filesystem::exists(capture));
  }
}

// The unscreened pair chooses what a recorder without a screening plug-in
// does with the messages: pass them (the default) or refuse them, which the
// start-up and shut-down lines say. With a screening plug-in it changes
// nothing.
TEST_F(RecorderTest, TheUnscreenedPairChoosesWhetherMessagesPassOrAreRefusedWithoutAScreeningPlugIn) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const Bytes refused = standin::packMessage(standin::typeCode("draw"), Bytes{1, 2});
  const Bytes chat = standin::packMessage(standin::typeCode("talk"), concat({text("hi"), Bytes{0}}));
  const std::string missing = pathFor("msgsieve.so");
  const std::string cannotLoad = "msgsieve-record: cannot load the screening plug-in " + missing +
                                 ": cannot open shared object file: No such file or directory; ";
  struct Case {
    std::vector<std::string> pairs;
    std::vector<std::string> recorderLines;
    std::string startLine;  // the DISASTER line, if any
    int messages;
    bool passes;
    std::string endLine;
  };
  const std::vector<Case> cases = {
      {{"unscreened", "refuse"},
       {},
       cannotLoad + "messages are refused unscreened",
       2,
       false,
       "msgsieve-record: shut down; 2 messages refused unscreened"},
      {{"Unscreened", "REFUSE"},
       {},
       cannotLoad + "messages are refused unscreened",
       1,
       false,
       "msgsieve-record: shut down; 1 message refused unscreened"},
      {{"unscreened", "refuse", "unscreened", "pass"},
       {},
       cannotLoad + "messages pass unscreened",
       1,
       true,
       "msgsieve-record: shut down; 1 message passed unscreened"},
      {{"unscreened", "refuse", "unscreened", "drop"},
       {"bad unscreened: drop"},
       cannotLoad + "messages are refused unscreened",
       1,
       false,
       "msgsieve-record: shut down; 1 message refused unscreened"},
      {{"unscreened", ""},
       {"bad unscreened: "},
       cannotLoad + "messages pass unscreened",
       0,
       true,
       "msgsieve-record: shut down; 0 messages passed unscreened"},
  };
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.pairs.back());
    std::vector<std::string> pairs = {"plugin", missing};
    pairs.insert(pairs.end(), entry.pairs.begin(), entry.pairs.end());
    const std::vector<standin::Event> started = startRecorderWith(pairs);
    EXPECT_EQ(recorderLines(started), entry.recorderLines);
    EXPECT_EQ(linesTagged(started, "DISASTER: "), std::vector<std::string>{entry.startLine});
    for (int count = 0; count < entry.messages; ++count) {
      const Screened screened = throughRecorder(user, count % 2 == 0 ? refused : chat);
      EXPECT_EQ(screened.passed, entry.passes) << "message " << count;
      EXPECT_TRUE(screened.events.empty()) << describe(screened.events);
    }
    const std::vector<standin::Event> stopped = stopRecorder();
    EXPECT_EQ(linesTagged(stopped, "DISASTER: "), std::vector<std::string>{entry.endLine});
  }
  // With the screening plug-in there, refuse changes no verdict.
  EXPECT_TRUE(linesTagged(startRecorderWith({"unscreened", "refuse"}), "DISASTER: ").empty());
  for (const Bytes &message : {chat, refused}) expectSameAsAlone(user, message);
  EXPECT_TRUE(linesTagged(stopRecorder(), "DISASTER: ").empty());
}

TEST_F(RecorderTest, WithoutMemoryItSaysSoAndPassesMessagesAsTheHostDoesForAPlugInWithoutStorage) {
  UserRecord *user = standin::createUser(mix::senderSpec());
  const Bytes chat = standin::packMessage(standin::typeCode("talk"), concat({text("hi"), Bytes{0}}));
  standin::setAllocationFailure(true);
  std::vector<standin::Event> events = startRecorder(pathFor("c"));
  EXPECT_EQ(recorderStorage_, nullptr);
  EXPECT_EQ(
      linesTagged(events, "DISASTER: "),
      std::vector<std::string>{"msgsieve-record: no memory for the recorder's storage; messages pass unscreened"});
  standin::setAllocationFailure(false);
  // The host passes every message when a plug-in has no storage; so does the recorder.
  EXPECT_TRUE(throughRecorder(user, chat).passed);
}

// A record's time from the clock's seconds and fraction, in every build: the
// i386 recorder reads the 64-bit clock, so 2038 is no edge; before the epoch,
// or a fraction out of range, is unknown (0) rather than a wrong time.
TEST(RecordTime, SecondsAndFractionsBecomeTheRecordsMicroseconds) {
  struct Case {
    const char *name;
    int64_t seconds;
    int64_t fraction;
    uint64_t fromNanos;   // the fraction read as nanoseconds
    uint64_t fromMicros;  // the fraction read as microseconds
  };
  const std::vector<Case> cases = {
      {"2026, with a fraction", 1797828600, 123456, 1797828600000123U, 1797828600123456U},
      {"the last second of 32-bit time", 2147483647, 999999, 2147483647000999U, 2147483647999999U},
      {"January 2038, past 32 bits", 2147483648, 0, 2147483648000000U, 2147483648000000U},
      {"2040-06-01 12:00:00", 2222164800, 999999999, 2222164800999999U, 0},
      {"2106-02-07 06:28:16, past 32 unsigned bits", 4294967296, 1000, 4294967296000001U, 4294967296001000U},
      {"the epoch", 0, 0, 0, 0},
      {"before the epoch", -1, 500, 0, 0},
      {"a negative fraction", 1797828600, -1, 0, 0},
      {"a whole second of nanoseconds", 1797828600, 1000000000, 0, 0},
      {"the last second that fits", record_time::largestSeconds, 0,
       static_cast<uint64_t>(record_time::largestSeconds) * 1000000U,
       static_cast<uint64_t>(record_time::largestSeconds) * 1000000U},
      {"past 64 bits of microseconds", record_time::largestSeconds + 1, 0, 0, 0},
  };
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(record_time::fromNanoseconds(entry.seconds, entry.fraction), entry.fromNanos);
    EXPECT_EQ(record_time::fromMicroseconds(entry.seconds, entry.fraction), entry.fromMicros);
    // The same in 32 bits, as the 32-bit timeval gives it, where it fits.
    if (entry.seconds >= INT32_MIN && entry.seconds <= INT32_MAX) {
      EXPECT_EQ(
          record_time::fromMicroseconds(static_cast<int32_t>(entry.seconds), static_cast<int32_t>(entry.fraction)),
          entry.fromMicros);
    }
  }
}

}  // namespace
