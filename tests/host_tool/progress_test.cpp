// The progress line of the long commands: what it says at one moment, and
// the built tool's line on a terminal while its input pipe stalls.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "progress.h"
#include "tool_runner.h"
#include "wording.h"

namespace {

using hosttool::ProgressState;
using hosttool::ProgressWords;

// The second pair of words names a second count. Left empty, as here, the line shows the first
// count alone: "3 messages, 36 bytes read".
constexpr ProgressWords messageWords{"message", "messages", {}, {}};
constexpr ProgressWords lineWords{"line", "lines", "refusal", "refusals"};
constexpr uint64_t mebibyte = uint64_t{1} << 20U;

TEST(Progress, WordingGroupsDigitsAndSaysOneInTheSingular) {
  struct Case {
    uint64_t value;
    const char *counted;
    const char *size;
  };
  // The rows sit at the edges. Sizes stay in whole bytes up to 1,023 and take a unit with one
  // decimal from 1,024. One byte short of a mebibyte must round to "1.0 MiB", not to "1024.0 KiB".
  // The last row is the largest uint64_t, so neither the digit grouping nor the units may
  // overflow.
  const Case cases[] = {
      {0, "0 messages", "0 bytes"},
      {1, "1 message", "1 byte"},
      {999, "999 messages", "999 bytes"},
      {1000, "1,000 messages", "1,000 bytes"},
      {1023, "1,023 messages", "1,023 bytes"},
      {1024, "1,024 messages", "1.0 KiB"},
      {1234567, "1,234,567 messages", "1.2 MiB"},
      {uint64_t{1} << 30U, "1,073,741,824 messages", "1.0 GiB"},
      {(uint64_t{1} << 20U) - 1, "1,048,575 messages", "1.0 MiB"},
      {18446744073709551615U, "18,446,744,073,709,551,615 messages", "16.0 EiB"},
  };
  for (const Case &one : cases) {
    EXPECT_EQ(hosttool::counted(one.value, "message", "messages"), one.counted);
    EXPECT_EQ(hosttool::byteSize(one.value), one.size) << one.value;
  }
}

TEST(Progress, LineSaysCountsBytesShareRateAndTimeLeft) {
  struct Case {
    const char *name;
    ProgressState state;
    ProgressWords words;
    bool utf8;
    size_t width;
    const char *line;
  };
  const Case cases[] = {
      {"a file, a quarter read",
       {1234567, 0, 256 * mebibyte, 1024 * mebibyte, 2.0},
       messageWords,
       false,
       0,
       "1,234,567 messages, 256.0 MiB of 1.0 GiB [##........] 25%, 617,284 messages/s, 0:06 left"},
      {"the same in UTF-8",
       {1234567, 0, 256 * mebibyte, 1024 * mebibyte, 2.0},
       messageWords,
       true,
       0,
       "1,234,567 messages, 256.0 MiB of 1.0 GiB [\u2588\u2588\u258c       ] 25%, 617,284 messages/s, 0:06 left"},
      {"all read",
       {10, 0, 4096, 4096, 1.0},
       messageWords,
       true,
       0,
       "10 messages, 4.0 KiB of 4.0 KiB [\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588] 100%, 10 "
       "messages/s, 0:00 left"},
      {"a file that grew past its size",
       {10, 0, 8192, 4096, 1.0},
       messageWords,
       false,
       0,
       "10 messages, 8.0 KiB of 4.0 KiB [##########] 100%, 10 messages/s, 0:00 left"},
      {"hours left",
       {1, 0, mebibyte, 4000 * mebibyte, 1.0},
       messageWords,
       false,
       0,
       "1 message, 1.0 MiB of 3.9 GiB [..........] 0%, 1 messages/s, 1:06:39 left"},
      {"nothing read yet",
       {0, 0, 0, 4096, 0.25},
       messageWords,
       false,
       0,
       "0 messages, 0 bytes of 4.0 KiB [..........] 0%, 0 messages/s"},
      {"a pipe", {3, 0, 36, 0, 0.5}, messageWords, false, 0, "3 messages, 36 bytes read, 6 messages/s"},
      {"with a second count",
       {3, 1, 115, 0, 0.5},
       lineWords,
       false,
       0,
       "3 lines, 1 refusal, 115 bytes read, 6 lines/s"},
      {"no time yet", {3, 1, 115, 0, 0.0}, lineWords, false, 0, "3 lines, 1 refusal, 115 bytes read"},
      // The rate of the last seconds, not the whole run's; and a pipe that
      // stalls said so.
      {"the current rate",
       {100, 0, 1000, 0, 10.0, 30, 2.0},
       messageWords,
       false,
       0,
       "100 messages, 1,000 bytes read, 15 messages/s"},
      {"a pipe that stalls",
       {3, 0, 36, 0, 5.0, 0, 2.0, true},
       messageWords,
       false,
       0,
       "3 messages, 36 bytes read, waiting for input"},
      {"narrow: no bar",
       {1234567, 0, 256 * mebibyte, 1024 * mebibyte, 2.0},
       messageWords,
       false,
       79,
       "1,234,567 messages, 256.0 MiB of 1.0 GiB 25%, 617,284 messages/s, 0:06 left"},
      {"narrower: no rate",
       {1234567, 0, 256 * mebibyte, 1024 * mebibyte, 2.0},
       messageWords,
       false,
       60,
       "1,234,567 messages, 256.0 MiB of 1.0 GiB 25%, 0:06 left"},
      {"narrower still: counts and bytes",
       {1234567, 0, 256 * mebibyte, 1024 * mebibyte, 2.0},
       messageWords,
       false,
       50,
       "1,234,567 messages, 256.0 MiB of 1.0 GiB 25%"},
      {"too narrow for those: cut",
       {1234567, 0, 256 * mebibyte, 1024 * mebibyte, 2.0},
       messageWords,
       false,
       20,
       "1,234,567 messages, "},
  };
  for (const Case &one : cases) {
    EXPECT_EQ(hosttool::progressLine(one.state, one.words, one.utf8, one.width), one.line) << one.name;
  }
}

// The locale the environment names, as a program that called setlocale
// would get it: LC_ALL before LC_CTYPE before LANG, and a locale that is
// not installed is C.
TEST(Progress, Utf8OnlyWhereTheEnvironmentsLocaleIsUtf8) {
  // A null pointer stands for a variable that is not set, which differs from one set to an empty
  // string.
  struct Case {
    const char *all;
    const char *ctype;
    const char *lang;
    bool utf8;
  };
  // The true rows need C.UTF-8 to be installed where the test runs. The last row names a locale
  // that is not installed, so its UTF-8 suffix must not count.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "C.UTF-8", false},
      {"C.UTF-8", nullptr, nullptr, true},
      {nullptr, "C.UTF-8", "C", true},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, "POSIX", "C.UTF-8", false},
      {"xx_NOWHERE.UTF-8", nullptr, nullptr, false},
  };
  const char *const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::string> saved;
  // Tells a variable that was unset from one that was empty, since saved holds "" for both.
  std::vector<bool> had;
  for (const char *name : names) {
    const char *value = std::getenv(name);
    had.push_back(value != nullptr);
    saved.emplace_back(value != nullptr ? value : "");
  }
  for (const Case &one : cases) {
    const char *const values[] = {one.all, one.ctype, one.lang};
    for (size_t index = 0; index < 3; ++index) {
      if (values[index] != nullptr) {
        setenv(names[index], values[index], 1);
      } else {
        // Unset variables are removed, not skipped: an LC_ALL left from the row before, or from
        // the caller's environment, would win over the variables this row is about.
        unsetenv(names[index]);
      }
    }
    EXPECT_EQ(hosttool::localeIsUtf8(), one.utf8)
        << (one.all ? one.all : "-") << " " << (one.ctype ? one.ctype : "-") << " " << (one.lang ? one.lang : "-");
  }
  // Puts the environment back for later tests in this process and the tools they start. The checks
  // above are EXPECT, not ASSERT, so a failed row does not skip this.
  for (size_t index = 0; index < 3; ++index) {
    if (had[index]) {
      setenv(names[index], saved[index].c_str(), 1);
    } else {
      unsetenv(names[index]);
    }
  }
}

// What the tool shows on a terminal (its standard error, and its standard
// output when asked) while its standard input is a pipe that holds input and
// stays open: until the terminal has shown a progress line that is awaited
// (as matchesWithFigures reads it; or, when awaited is empty, for a second),
// then the pipe is closed and the tool ends.
struct Shown {
  // The raw bytes, with carriage returns and escape sequences as the tool wrote them.
  std::string terminal;
  bool awaitedSeen = false;
  // Stays -1 when the pipe or the terminal could not be made; 128 plus the signal when a signal
  // ended the tool.
  int exitCode = -1;
};

// Whether the terminal shows line as a progress line: after a carriage
// return, and followed by the end-of-line clearing.
bool holdsLine(const std::string &terminal, const std::string &line) {
  // Asking for the clearing sequence after the line means that a line of which only a part has
  // arrived does not match yet.
  return toolrun::holdsWithFigures(terminal, "\r" + line + "\x1b[K");
}

// Whether the terminal shows nothing but line, drawn again and again, and at
// the end the line cleared.
bool onlyLine(const std::string &terminal, const std::string &line) {
  const std::string cleared = "\r\x1b[K";
  // The size is compared first because the subtraction would wrap around for a terminal that shows
  // less than the clearing.
  if (terminal.size() < cleared.size() ||
      terminal.compare(terminal.size() - cleared.size(), cleared.size(), cleared) != 0)
    return false;
  const std::string drawn = terminal.substr(0, terminal.size() - cleared.size());
  if (drawn.empty() || drawn[0] != '\r') return false;
  // Each piece between carriage returns must be the line. The bound is <=, so a carriage return at
  // the very end leaves an empty piece that is compared too and fails; a text that ends with a
  // drawn line sets begin past the size and ends the loop.
  for (size_t begin = 1; begin <= drawn.size();) {
    const size_t end = std::min(drawn.find('\r', begin), drawn.size());
    if (!toolrun::matchesWithFigures(std::string_view(drawn).substr(begin, end - begin), line + "\x1b[K")) return false;
    begin = end + 1;
  }
  return true;
}

// Runs the tool in a child process with a pipe as its input and a pseudo-terminal as its standard
// error. The parent writes the input, gathers what the terminal shows until the awaited line or
// the deadline, closes the pipe so that the tool finishes, reads the rest and then collects the
// exit code.
Shown whileStalled(const std::vector<std::string> &arguments, const std::string &input, const std::string &awaited,
                   bool outputOnTerminal, const char *locale = "C") {
  Shown shown;
  int feed[2];
  if (pipe(feed) != 0) return shown;
  int terminal = -1;
  int device = -1;
  winsize size{};
  // Wide enough for each awaited line in full, so none has to be shortened to fit.
  size.ws_col = 200;
  size.ws_row = 24;
  if (openpty(&terminal, &device, nullptr, nullptr, &size) != 0) return shown;
  std::vector<std::string> words{MSGSIEVE_HOST_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const pid_t child = fork();
  if (child == 0) {
    dup2(feed[0], STDIN_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(outputOnTerminal ? device : nowhere, STDOUT_FILENO);
    dup2(device, STDERR_FILENO);
    // The child's copy of feed[1] matters most: while any process holds the write end, the tool's
    // read would not see the end of its input after the parent closes its own.
    for (const int descriptor : {feed[0], feed[1], terminal, device, nowhere}) close(descriptor);
    // Set after the fork, so the test's own environment does not change.
    setenv("LC_ALL", locale, 1);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the output buffers copied from the parent.
    _exit(127);
  }
  close(feed[0]);
  // While the parent held the device open, the terminal would not report that the tool has gone,
  // and the last reading loop below would not end.
  close(device);
  if (!input.empty()) {
    // The whole input goes in with one write before anything is read back, so it has to fit the
    // pipe's buffer.
    EXPECT_EQ(write(feed[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(awaited.empty() ? 1 : 30);
  // The result says whether to go on reading, not whether bytes came: a timeout gives true as
  // well, and only a failed or empty read gives false.
  auto readSome = [&](int timeoutMilliseconds) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, timeoutMilliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) return false;  // the tool has ended: the terminal is gone
    shown.terminal.append(buffer, static_cast<size_t>(got));
    return true;
  };
  while (std::chrono::steady_clock::now() < deadline && !shown.awaitedSeen) {
    if (!readSome(50)) break;
    // Searches all the text so far, as one line may be split between two reads. With nothing
    // awaited it stays false, and the loop runs for its full second.
    shown.awaitedSeen = !awaited.empty() && holdsLine(shown.terminal, awaited);
  }
  close(feed[1]);
  // Empties the terminal before waitpid: a tool blocked on writing to a full terminal would not
  // exit, and both sides would wait.
  while (readSome(30000)) {
  }
  int status = 0;
  waitpid(child, &status, 0);
  shown.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(terminal);
  return shown;
}

// Three lines of 48, 70 and 70 bytes: the "188 bytes read" awaited below depends on this exact
// text.
constexpr char logOfOneRefusal[] =
    "msgsieve Message 'draw' rejected, bad draw type\n"
    "msgsieve 0000 77617264 0a000000 00000000 00000000  *ward............*\n"
    "msgsieve 0010 02000000 0000                        *......          *\n";

// While the pipe stalls, the line is redrawn by the clock, with the counts of
// all that came; then it is cleared for the summary.
TEST(Progress, RedrawnWithTrueCountsWhileThePipeStalls) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string line;  // '~' for the rate
  };
  // The 36 zero bytes are three records of 12 bytes, each of type 0 with no payload, so
  // --type=0x00000000 selects all three.
  const Case cases[] = {
      {{"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "--sender", "nobody", "-"},
       std::string(36, '\0'),
       "3 messages, 36 bytes read, ~ messages/s"},
      {{"-p", MSGSIEVE_VERDICT_PLUGIN, "compare", "--against-param", "page", "on", "--sender", "nobody", "-"},
       std::string(36, '\0'),
       "3 messages, 36 bytes read, ~ messages/s"},
      {{"refusals", "-"}, logOfOneRefusal, "3 lines, 1 refusal, 188 bytes read, ~ lines/s"},
      {{"records", "--count", "--type=0x00000000", "-"},
       std::string(36, '\0'),
       "3 records, 3 selected, 36 bytes read, ~ records/s"},
  };
  for (const Case &one : cases) {
    // Standard output goes to /dev/null here, so the summary does not reach the terminal and
    // onlyLine can demand the progress line alone.
    const Shown shown = whileStalled(one.arguments, one.input, one.line, false);
    EXPECT_TRUE(shown.awaitedSeen) << one.line << ": " << shown.terminal;
    EXPECT_EQ(shown.exitCode, 0);
    // Nothing but the line, drawn again and again, then cleared.
    EXPECT_TRUE(onlyLine(shown.terminal, one.line)) << shown.terminal;
  }
}

// --no-progress, or standard error elsewhere than on a terminal: no line.
TEST(Progress, NoProgressLeavesOutTheLine) {
  const std::vector<std::vector<std::string>> commands = {
      {"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "--no-progress", "--sender", "nobody", "-"},
      {"-p", MSGSIEVE_VERDICT_PLUGIN, "compare", "--no-progress", "--against-param", "page", "on", "--sender", "nobody",
       "-"},
      {"refusals", "--no-progress", "-"},
      {"records", "--no-progress", "--count", "-"},
  };
  for (const std::vector<std::string> &arguments : commands) {
    // The empty awaited line keeps the pipe open for a full second, which gives an unwanted
    // progress line time to appear.
    const Shown shown = whileStalled(arguments, std::string(36, '\0'), "", false);
    EXPECT_EQ(shown.terminal, "") << arguments.back();
    EXPECT_EQ(shown.exitCode, 0);
  }
  const std::string shown = toolrun::temporaryPath(".err");
  // One record, then a second's stall, with standard error in a file. The pipeline's status is
  // that of its last command, so 0 means that the tool itself succeeded.
  const std::string command = "(head -c 12 /dev/zero; sleep 1) | " + toolrun::shellQuoted(MSGSIEVE_HOST_TOOL) + " -p " +
                              toolrun::shellQuoted(MSGSIEVE_VERDICT_PLUGIN) + " replay --sender nobody - " +
                              ">/dev/null 2>" + toolrun::shellQuoted(shown);
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(toolrun::readFile(shown), "");
}

// The time line's bars are block characters on a terminal in a UTF-8
// locale, '#' elsewhere.
TEST(Progress, TimeLineBarsInBlocksOnlyOnAUtf8Terminal) {
  // A stamped report has each of its dump lines stamped too.
  std::string log;
  for (const char *line = logOfOneRefusal; *line != '\0';) {
    // Each line must end in a newline, the last one too: strchr would otherwise return null. The
    // newline is copied along with the line.
    const char *end = std::strchr(line, '\n') + 1;
    log += "2026-12-21T06:35:29 " + std::string(line, end);
    line = end;
  }
  struct Case {
    const char *locale;
    const char *bar;
  };
  // The bars end in "\r\n" because the terminal turns each newline written to it into that pair.
  const Case cases[] = {{"C", " ##################################################\r\n"},
                        {"C.UTF-8",
                         " \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                         "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                         "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                         "\u2588\u2588\u2588\u2588\u2588\r\n"}};
  for (const Case &one : cases) {
    // --no-progress keeps the progress line out of the report, which goes to the same terminal
    // here.
    const Shown shown = whileStalled({"refusals", "--no-progress", "--by", "day", "-"}, log, "", true, one.locale);
    EXPECT_NE(shown.terminal.find(std::string("           1") + one.bar), std::string::npos)
        << one.locale << ": " << shown.terminal;
  }
}

}  // namespace
