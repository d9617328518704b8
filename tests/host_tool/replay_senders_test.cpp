// Replay of a version 2 capture: each message from the sender and in the room
// its record names, so that the same message passes or is refused as its
// sender was; --sender and --room override the records; and a capture that
// run --write-capture wrote replays to the verdicts it recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "capture_writer.h"
#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<unsigned char>;
using toolrun::runTool;
using toolrun::ToolResult;

struct Sent {
  const char *type;
  Bytes payload;
  capture::RecordDetails details;
};

capture::RecordDetails sender(int32_t rank, int16_t room, bool roomFound, uint16_t props) {
  capture::RecordDetails details;
  details.senderPresent = true;
  details.userId = 5;
  details.rank = rank;
  details.roomId = room;
  details.roomFound = roomFound;
  details.propCount = roomFound ? props : 0;
  details.name[0] = 3;
  std::memcpy(details.name + 1, "eve", 3);
  return details;
}

Bytes le32(int32_t value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::string version2File(const std::vector<Sent> &messages) {
  Bytes bytes(capture_format::fileHeaderSize);
  unsigned char header[capture_format::fileHeaderSize];
  capture::writeFileHeader(header);
  std::memcpy(bytes.data(), header, sizeof header);
  for (const Sent &sent : messages) {
    Bytes prefix(capture_format::recordPrefixSize);
    capture::writeDetails(sent.details, prefix.data());
    const Bytes message = standin::packMessage(standin::typeCode(sent.type), sent.payload);
    bytes.insert(bytes.end(), prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), message.begin(), message.end());
  }
  std::string path = toolrun::temporaryPath(".capture");
  toolrun::writeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return path;
}

// A prop move (prop 3, to 1,1): it needs a room that holds prop 3.
Bytes propMove() {
  Bytes payload = le32(3);
  const Bytes to = le32(0x00010001);
  payload.insert(payload.end(), to.begin(), to.end());
  return payload;
}

const std::vector<Sent> senders = {
    {"sRom", le32(0), sender(2, 4, true, 0)},      // a wizard: passes
    {"sRom", le32(0), sender(1, 4, true, 0)},      // a plain user: refused
    {"mPrp", propMove(), sender(1, 4, true, 8)},   // the room holds 8 props: passes
    {"mPrp", propMove(), sender(1, 4, true, 2)},   // 2 props: refused
    {"mPrp", propMove(), sender(1, 9, false, 0)},  // no room: refused
    {"mPrp", propMove(), sender(1, 4, true, 16)},  // room 4 again, now with 16: passes
    {"sRom", le32(0), capture::RecordDetails{}},   // no sender: refused
};

std::string rowOf(const std::string &out, const std::string &type) {
  const size_t at = out.find("'" + type + "'");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST(ReplaySenders, EachMessageFromItsRecordedSenderAndRoom) {
  const std::string path = version2File(senders);
  const ToolResult result = runTool({"replay", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(rowOf(result.out, "mPrp"), "'mPrp'                  4            2            2            0");
  EXPECT_EQ(rowOf(result.out, "sRom"), "'sRom'                  3            1            2            0");
  EXPECT_NE(result.out.find("user not wizard or god"), std::string::npos) << result.out;
}

TEST(ReplaySenders, TheCommandLineOverridesTheRecords) {
  const std::string path = version2File(senders);
  // One wizard in room 0, which the host finds with 16 props: everything passes.
  ToolResult result = runTool({"replay", "--sender", "w rank=2 room=0", "--room", "0 props=16", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(rowOf(result.out, "mPrp"), "'mPrp'                  4            4            0            0");
  EXPECT_EQ(rowOf(result.out, "sRom"), "'sRom'                  3            3            0            0");
  // The recorded senders, in rooms of the command line alone: room 4 has no props.
  result = runTool({"replay", "--room", "4 props=0", path});
  EXPECT_EQ(rowOf(result.out, "mPrp"), "'mPrp'                  4            0            4            0");
  EXPECT_EQ(rowOf(result.out, "sRom"), "'sRom'                  3            1            2            0");
}

// What run screened and wrote, replay screens alike, verdict by verdict.
TEST(ReplaySenders, ACaptureOfARunReplaysToItsRecordedVerdicts) {
  const std::string written = toolrun::temporaryPath(".capture");
  const ToolResult run = runTool({"run", "--write-capture", written, toolrun::example("small-capture.scenario")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::FILE *file = std::fopen(written.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  capture::Reader reader(file);
  uint64_t passed = 0;
  uint64_t records = 0;
  while (reader.next() == capture::ReadStatus::record) {
    ++records;
    const capture::RecordDetails details = reader.details();
    EXPECT_NE(details.liveVerdict, capture_format::liveVerdictUnknown);
    passed += details.liveVerdict == capture_format::liveVerdictPassed ? 1 : 0;
  }
  std::fclose(file);
  const ToolResult replay = runTool({"replay", written});
  EXPECT_EQ(replay.exitCode, 0) << replay.err;
  const size_t total = replay.out.find("\ntotal ");
  ASSERT_NE(total, std::string::npos);
  char line[128] = {};
  std::snprintf(line, sizeof line, "\n%-12s %12llu %12llu", "total", static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(passed));
  EXPECT_EQ(replay.out.substr(total, std::strlen(line)), line) << replay.out;
}

}  // namespace
