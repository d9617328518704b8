// msgsieve-host runs scenarios through msgsieve-record.so chained to
// msgsieve.so: the transcript is that of msgsieve.so alone but for the
// recorder's own lines, and the capture holds every message sent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines runTool(const std::string &arguments) {
  const std::string command = std::string(MSGSIEVE_HOST_TOOL) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  Lines lines;
  if (pipe == nullptr) return lines;
  char buffer[4096];
  std::string line;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// The recorder's own lines taken out of a transcript: its two pairs in the
// start line, its block (the first allocation after a start, the last
// release after a stop), its log lines, and its rank and room queries just
// before each verdict.
Lines withoutRecorder(const Lines &transcript, const std::string &ownPairs, Lines &recorderLog) {
  Lines kept;
  bool afterStart = false;
  bool afterStop = false;
  size_t lastRelease = SIZE_MAX;
  for (const std::string &line : transcript) {
    // The tool's word on the recorder's start-up complaints (a restart finds
    // its capture made already), which --keep-going runs past.
    if (startsWith(line, "msgsieve-host: warning: the plug-in complained at start-up: recording not started: ") ||
        startsWith(line, "went on (--keep-going) after the plug-in complained at start-up: recording not started: ")) {
      continue;
    }
    const bool indented = startsWith(line, "  ");
    if (!indented && afterStop && lastRelease != SIZE_MAX) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(lastRelease));
    }
    if (!indented) {
      afterStart = false;
      afterStop = false;
      lastRelease = SIZE_MAX;
    }
    if (startsWith(line, "start with parameters " + ownPairs)) {
      const std::string rest = line.substr(std::string("start with parameters ").size() + ownPairs.size());
      kept.push_back(rest.empty() ? "start with no parameters" : "start with parameters " + rest.substr(2));
      afterStart = true;
      continue;
    }
    if (line == "stop") afterStop = true;
    if (startsWith(line, "  log (no user) [msgsieve-record] ")) {
      recorderLog.push_back(line.substr(std::string("  log (no user) [msgsieve-record] ").size()));
      continue;
    }
    if (afterStart && startsWith(line, "  allocate ")) {
      afterStart = false;
      continue;
    }
    if (startsWith(line, "  => ") && kept.size() >= 2 && startsWith(kept.back(), "  room ") &&
        startsWith(kept[kept.size() - 2], "  rank of ")) {
      kept.resize(kept.size() - 2);
    }
    if (afterStop && line == "  release") lastRelease = kept.size();
    kept.push_back(line);
  }
  if (afterStop && lastRelease != SIZE_MAX) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(lastRelease));
  return kept;
}

std::string join(const Lines &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

struct Recorded {
  uint8_t verdict;
  bool senderPresent;
};

// The verdict byte and sender flag of each record, from the bytes themselves.
std::vector<Recorded> readVerdicts(const std::string &path, std::string &all) {
  std::ifstream in(path, std::ios::binary);
  all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::vector<Recorded> found;
  EXPECT_GE(all.size(), 16U);
  if (all.size() < 16) return found;
  EXPECT_EQ(all.substr(0, 8), "MSGSIEVE");
  size_t offset = 16;
  while (all.size() - offset >= 76) {
    uint32_t length = 0;
    std::memcpy(&length, all.data() + offset + 64 + 4, sizeof length);
    found.push_back(Recorded{static_cast<uint8_t>(all[offset + 10]), all[offset + 8] != 0});
    offset += 76 + size_t{length};
  }
  EXPECT_EQ(offset, all.size()) << "the capture ends inside a record";
  return found;
}

class RecorderTranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/msgsieve-record-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Runs scenario alone and through the recorder; returns the capture's path.
  std::string expectSameTranscript(const std::string &scenario, Lines &recorderLog, Lines &alone) {
    std::string capture = directory_ + "/run.capture";
    alone = runTool(std::string("-p ") + MSGSIEVE_PLUGIN_PATH + " run " + scenario);
    const std::string ownPairs = "record " + capture + ", plugin " + MSGSIEVE_PLUGIN_PATH;
    const Lines recorded = runTool(std::string("-p ") + MSGSIEVE_RECORDER_PATH + " -P record " + capture +
                                   " -P plugin " + MSGSIEVE_PLUGIN_PATH + " --keep-going run " + scenario);
    EXPECT_EQ(join(withoutRecorder(recorded, ownPairs, recorderLog)), join(alone));
    return capture;
  }

  // Each message sent while recording, with what became of it.
  static void expectVerdictsRecorded(const Lines &alone, const std::vector<Recorded> &records, size_t sentBefore) {
    std::vector<Recorded> expected;
    bool nobody = false;
    for (const std::string &line : alone) {
      if (startsWith(line, "line ") && line.find(" sends ") != std::string::npos) {
        nobody = line.find(": nobody sends ") != std::string::npos;
      }
      if (startsWith(line, "  => ")) {
        expected.push_back(Recorded{static_cast<uint8_t>(startsWith(line, "  => passed") ? 1 : 2), !nobody});
      }
    }
    if (expected.size() > sentBefore) expected.resize(sentBefore);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t index = 0; index < records.size(); ++index) {
      EXPECT_EQ(records[index].verdict, expected[index].verdict) << "message " << index;
      EXPECT_EQ(records[index].senderPresent, expected[index].senderPresent) << "message " << index;
    }
  }

  std::string directory_;
};

TEST_F(RecorderTranscriptTest, TheExamplesRunAsWithThePlugInAlone) {
  for (const char *example : {"road", "non-operator", "outdated-logon"}) {
    SCOPED_TRACE(example);
    Lines recorderLog;
    Lines alone;
    const std::string capture =
        expectSameTranscript(std::string(MSGSIEVE_EXAMPLES_DIR) + "/" + example + ".scenario", recorderLog, alone);
    ASSERT_EQ(recorderLog.size(), 2U);
    EXPECT_EQ(recorderLog[0], "recording started: " + capture + ", limit 1024 MiB");
    EXPECT_TRUE(startsWith(recorderLog[1], "recording stopped at shut-down: " + capture + "; ")) << recorderLog[1];
    std::string bytes;
    const std::vector<Recorded> records = readVerdicts(capture, bytes);
    expectVerdictsRecorded(alone, records, SIZE_MAX);
    // The tool's own reader takes the capture whole.
    const Lines replayed = runTool(std::string("-p ") + MSGSIEVE_PLUGIN_PATH + " replay " + capture);
    const std::string whole = std::to_string(records.size()) + " messages (" + std::to_string(bytes.size()) + " bytes)";
    EXPECT_NE(join(replayed).find("\n" + whole), std::string::npos) << join(replayed);
    // Replayed with each record's sender and room, it comes out as it did live.
    // "N sent: P passed, R refused, D dropped" against "total N P R D".
    std::istringstream counts(alone.back());
    std::vector<std::string> words{std::istream_iterator<std::string>(counts), std::istream_iterator<std::string>()};
    ASSERT_EQ(words.size(), 8U) << alone.back();
    const std::string total = "total " + words[0] + " " + words[2] + " " + words[4] + " " + words[6];
    std::string squeezed;
    for (const std::string &line : replayed) {
      if (!startsWith(line, "total ")) continue;
      std::istringstream columns(line);
      std::string word;
      while (columns >> word) squeezed += (squeezed.empty() ? "" : " ") + word;
    }
    EXPECT_EQ(squeezed, total) << join(replayed);
    std::filesystem::remove(capture);
  }
}

// A restart starts the recorder again with the same file, which now exists:
// the first run's capture is kept as it is and nothing more is recorded.
TEST_F(RecorderTranscriptTest, ARestartKeepsTheFirstCaptureAndTheMaskedPassword) {
  const std::string scenario = directory_ + "/restart.scenario";
  std::ofstream(scenario) << "room 0 props=3\n"
                             "user merlin operator=1 rank=2 room=0 loggedon=1\n"
                             "user guest rank=1 room=5\n"
                             "send merlin talk chat hello\n"
                             "send guest talk chat `msgsieve page on\n"
                             "send nobody talk chat hi\n"
                             "# A password entry, then 3 bytes too few for another: refused and dumped.\n"
                             "send merlin sInf hex 00000000 53534150 07000000 06 736563726574 000000\n"
                             "send merlin draw hex 00000000 02 00 0000 0000\n"
                             "restart\n"
                             "send merlin talk chat after the restart\n";
  Lines recorderLog;
  Lines alone;
  const std::string capture = expectSameTranscript(scenario, recorderLog, alone);
  ASSERT_EQ(recorderLog.size(), 3U);
  EXPECT_TRUE(startsWith(recorderLog[1], "recording stopped at shut-down: " + capture + "; 5 messages, "));
  EXPECT_EQ(recorderLog[2], "recording not started: " + capture + " exists already, and a capture never overwrites");
  std::string bytes;
  expectVerdictsRecorded(alone, readVerdicts(capture, bytes), 5);
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  EXPECT_NE(bytes.find("******"), std::string::npos);
  // The plug-in's own dump showed the same bytes masked.
  EXPECT_NE(join(alone).find("06****** ******00"), std::string::npos);
}

// The recorder's unscreened choice, as the tool runs it past the start-up
// complaint: with no screening plug-in, refuse drops every message (the
// host hears no report of it), pass lets each through.
TEST_F(RecorderTranscriptTest, WithoutAScreeningPlugInTheUnscreenedChoiceDecidesEveryMessage) {
  const std::string missing = directory_ + "/msgsieve.so";
  struct Case {
    std::string choice;
    std::string startTail;
    std::string stopLine;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {"refuse", "messages are refused unscreened", "shut down; 2 messages refused unscreened",
       "2 sent: 0 passed, 0 refused, 2 dropped"},
      {"pass", "messages pass unscreened", "shut down; 2 messages passed unscreened",
       "2 sent: 2 passed, 0 refused, 0 dropped"},
  };
  const std::string disaster = "  log (no user) [DISASTER: ] msgsieve-record: ";
  const std::string cannotLoad = disaster + "cannot load the screening plug-in " + missing +
                                 ": cannot open shared object file: No such file or directory; ";
  const std::string recorderWithout = std::string("-p ") + MSGSIEVE_RECORDER_PATH + " -P plugin " + missing;
  const std::string road = std::string(MSGSIEVE_EXAMPLES_DIR) + "/road.scenario";
  for (const Case &entry : cases) {
    SCOPED_TRACE(entry.choice);
    std::string arguments = recorderWithout;
    arguments.append(" -P unscreened ").append(entry.choice).append(" --keep-going run ").append(road);
    const Lines transcript = runTool(arguments);
    const auto has = [&transcript](const std::string &line) {
      return std::find(transcript.begin(), transcript.end(), line) != transcript.end();
    };
    EXPECT_TRUE(has(cannotLoad + entry.startTail)) << join(transcript);
    EXPECT_TRUE(has(disaster + entry.stopLine)) << join(transcript);
    EXPECT_TRUE(has(entry.counts)) << join(transcript);
  }
}

}  // namespace
