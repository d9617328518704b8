// A mapped capture that shrinks while it is read: the reader stops with a
// named status where the file now ends, and the replay prints the summary of
// what it screened before, names the byte and exits 1, never killed by a
// signal. Out of memory for a record is named as such.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace toolrun;  // NOLINT(google-build-using-namespace)

void append(Bytes &to, const char *type, const Bytes &payload) {
  const Bytes record = standin::packMessage(standin::typeCode(type), payload);
  to.insert(to.end(), record.begin(), record.end());
}

// A 'pass' record of 100 bytes again and again, up to at least size bytes.
void appendPasses(Bytes &to, size_t size) {
  while (to.size() < size) append(to, "pass", Bytes(88, 0x33));
}

std::string fileWith(const Bytes &bytes) {
  std::string path = temporaryPath(".capture");
  writeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return path;
}

constexpr size_t page = 4096;

// Cut at a page's end (the pages past it are lost and fault) and inside a
// page (nothing faults; the bytes past the end read as zeros), both within
// the window at hand and beyond it.
TEST(CaptureShrink, TheReaderStopsWhereTheFileNowEnds) {
  for (const size_t cutAt : {2 * page, 2 * page + 1000, 9 * page}) {
    SCOPED_TRACE(cutAt);
    Bytes bytes;
    appendPasses(bytes, 12 * page);
    const std::string path = fileWith(bytes);
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
      capture::Reader reader(file, 4 * page);
      ASSERT_EQ(reader.next(), capture::ReadStatus::record);
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cutAt)), 0);
      capture::ReadStatus status;
      uint64_t handedOut = 1;
      while ((status = reader.next()) == capture::ReadStatus::record) {
        const bool asItWas = std::memcmp(reader.bytes(), bytes.data() + reader.recordOffset(), reader.size()) == 0;
        // A record that lost bytes while it was read is known by shrank();
        // one past a cut inside a page reads as zeros, and the cut is found
        // at the end of the map.
        if (reader.shrank() || reader.recordOffset() + reader.size() > cutAt) continue;
        ASSERT_TRUE(asItWas) << "at " << reader.recordOffset();
        ++handedOut;
      }
      EXPECT_EQ(status, capture::ReadStatus::shrank);
      EXPECT_EQ(reader.shrankAt(), cutAt);
      EXPECT_EQ(handedOut, cutAt / 100);
    }
    std::fclose(file);
    std::remove(path.c_str());
  }
}

TEST(CaptureShrink, TheReplayNamesTheByteAfterItsSummary) {
  Bytes bytes;
  const auto cutAt = static_cast<uint32_t>(3 * page);
  Bytes length(4);
  std::memcpy(length.data(), &cutAt, sizeof cutAt);
  append(bytes, "shrk", length);
  appendPasses(bytes, 40 * page);
  const std::string path = fileWith(bytes);
  const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "-P", "truncate", path, "replay", path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err,
            "msgsieve-host: " + path + " shrank while it was read, at byte " + std::to_string(cutAt) + "\n");
  EXPECT_NE(result.out.find("'shrk'                  1            1"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\ntotal "), std::string::npos) << result.out;
  std::remove(path.c_str());
}

// Cut inside a page, the bytes past the new end read as zeros without a
// fault: none of them is taken for a record, and every whole record before
// the cut is screened.
TEST(CaptureShrink, NoRecordIsReadFromPastTheNewEnd) {
  Bytes bytes;
  const auto cutAt = static_cast<uint32_t>(3 * page + 1000);
  Bytes length(4);
  std::memcpy(length.data(), &cutAt, sizeof cutAt);
  append(bytes, "shrk", length);
  appendPasses(bytes, 40 * page);
  const std::string path = fileWith(bytes);
  const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "-P", "truncate", path, "replay", path});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "msgsieve-host: " + path + " shrank while it was read, at byte " + std::to_string(cutAt) + "\n");
  // The 16-byte 'shrk' record, then 132 of 100 bytes end before the cut.
  EXPECT_EQ(result.out.substr(0, result.out.find("\n133 messages")),
            "type             messages       passed      refused      dropped\n"
            "'pass'                132          132            0            0\n"
            "'shrk'                  1            1            0            0\n"
            "total                 133          133            0            0");
  std::remove(path.c_str());
}

// A record of 64 MiB, legal, with too little address space to hold it apart
// (a pipe, so that it must be put together).
TEST(CaptureShrink, OutOfMemoryIsNamedAsSuch) {
  if (capture::holdsEachRecordApart) GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than this";
  Bytes bytes;
  append(bytes, "pass", Bytes(8));
  const Bytes header = standin::packMessage(standin::typeCode("blow"), {});
  bytes.insert(bytes.end(), header.begin(), header.end());
  const uint32_t claimed = limits::maxCapturePayload;
  std::memcpy(bytes.data() + bytes.size() - 8, &claimed, sizeof claimed);
  const std::string path = fileWith(bytes);
  const std::string command = "ulimit -v 60000; cat " + shellQuoted(path) + " | " + shellQuoted(MSGSIEVE_HOST_TOOL) +
                              " -p " + shellQuoted(MSGSIEVE_VERDICT_PLUGIN) + " replay - >/dev/null 2>" +
                              shellQuoted(path + ".err") + "; echo $?";
  std::FILE *shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char status[16] = {};
  ASSERT_NE(std::fgets(status, sizeof status, shell), nullptr);
  pclose(shell);
  EXPECT_STREQ(status, "1\n");
  EXPECT_EQ(readFile(path + ".err"),
            "msgsieve-host: <stdin>: out of memory for the record at byte offset 20 (67108876 bytes)\n");
  std::remove(path.c_str());
  std::remove((path + ".err").c_str());
}

}  // namespace
