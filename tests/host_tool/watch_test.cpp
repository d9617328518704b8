// msgsieve-host watch as a service runs it: started in the background on a
// log that the stand-in host writes to, the log rotated under it, its JSON
// lines, metrics and textfile read back while it runs, then stopped by
// SIGTERM. Every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::runTool;
using toolrun::shellQuoted;
using toolrun::temporaryPath;
using toolrun::ToolResult;
using toolrun::writeFile;

// The limit of each polling wait. A wait that succeeds returns as soon as its condition holds, so
// the full time is spent only by a test that is about to fail.
constexpr auto longestWait = std::chrono::seconds(20);

// Refusals of several kinds: a known type and reason, a type code without a
// rule (folded into "other" in the metrics), an 'sRom' without a dump; and
// a message that passes.
constexpr char refusingScenario[] = R"(room 0 props=3
user eve rank=1 room=0 loggedon=1
send eve kill hex 000000
send eve draw hex 00000000 02 00 0000 0000
send eve abcd hex 00
send eve sRom
send eve ping
)";
// The scenario sends five messages and 'ping' passes, which leaves four. The tests wait for
// multiples of this number of output lines, so it must change together with the scenario.
constexpr size_t refusalsPerBatch = 4;

// The stand-in host's log of one run of the scenario.
std::string batch() {
  // The scenario is written once and shared by later calls, while the log path is new each time,
  // so every call returns the log of a run of its own.
  static const std::string scenario = toolrun::scenarioFile(refusingScenario);
  const std::string log = temporaryPath(".log");
  const ToolResult result = runTool({"run", "--log", log, scenario});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return readFile(log);
}

// Opens by name on every call, which the rotation test relies on: once the log has been renamed,
// appending to the old name creates a new file there. Append mode also writes at the true end
// after a truncation. The ASSERT leaves only this helper, not the test that called it.
void appendTo(const std::string &path, const std::string &text) {
  std::FILE *file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Counting "\n" gives the number of finished lines, so a line that is still being written is not
// counted yet.
size_t countOf(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The tool started in the background, its outputs in files.
class RunningWatch {
 public:
  // The output paths are chosen before the fork, so parent and child agree on them. The child
  // creates the files, and until it has done so the parent reads them as empty, which the polling
  // checks take as "not yet".
  explicit RunningWatch(const std::vector<std::string> &arguments, const std::string &input = "/dev/null")
      : out_(temporaryPath(".out")), err_(temporaryPath(".err")) {
    pid_ = fork();
    if (pid_ == 0) {
      const int in = ::open(input.c_str(), O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // The pointers lead into the child's own copy of arguments, which lasts until execv replaces
      // the process. The list must end in a null pointer.
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(MSGSIEVE_HOST_TOOL));
      for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
      argv.push_back(nullptr);
      execv(MSGSIEVE_HOST_TOOL, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output inherited
      // from the test process, which would otherwise run or be written twice; wait() then returns
      // 127.
      _exit(127);
    }
  }
  // A failed ASSERT leaves the test before wait(), so a tool that still runs is killed here and
  // reaped. After a successful wait() pid_ is -1 and nothing is done, nor is it after a failed
  // fork.
  ~RunningWatch() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would kill and reap the same process a second time, so there is one owner.
  RunningWatch(const RunningWatch &) = delete;
  RunningWatch &operator=(const RunningWatch &) = delete;

  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }
  const std::string &outPath() const { return out_; }

  // Whether what holds within the longest wait.
  static bool eventually(const std::function<bool()> &what) {
    // The steady clock keeps the limit right when the system time is set during a wait.
    const auto until = std::chrono::steady_clock::now() + longestWait;
    while (std::chrono::steady_clock::now() < until) {
      if (what()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the limit, for a condition that came true during the final sleep.
    return what();
  }
  // Asks for at least that many occurrences, so it cannot notice a surplus. Tests that need an
  // exact number count again after the tool has ended.
  bool outHolds(const std::string &part, size_t times = 1) const {
    return eventually([&] { return countOf(out(), part) >= times; });
  }
  bool errHolds(const std::string &part) const {
    return eventually([&] { return err().find(part) != std::string::npos; });
  }

  // Whether the tool holds PATH open at its end and watches it for more:
  // only then does a line appended to it come after the start.
  bool followsAtTheEnd(const std::string &path) const {
    // The size is taken anew at each call, so a poll compares the tool's position with the end of
    // the file as it is now.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return false;
    const std::string process = "/proc/" + std::to_string(pid_);
    bool atTheEnd = false;
    bool watched = false;
    // An inotify descriptor lists the inodes it watches in its fdinfo, in hexadecimal. The blanks
    // on both sides keep inode 1a from matching inside 11a.
    char inode[32];
    std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(status.st_ino));
    std::error_code failed;
    // With an error code, a process directory that cannot be opened gives an empty loop instead of
    // an exception, and the answer is false.
    for (const auto &entry : std::filesystem::directory_iterator(process + "/fd", failed)) {
      std::error_code unreadable;
      // The tool may close a descriptor between the listing and this read; such an entry is passed
      // over. The link holds the full name the kernel knows, so path must be absolute and free of
      // symbolic links.
      const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
      const std::string info = readFile(process + "/fdinfo/" + entry.path().filename().string());
      // The newline belongs to the match: without it a size of 12 would also be found in a
      // position of 120.
      if (!unreadable && target == std::filesystem::path(path) &&
          info.find("pos:\t" + std::to_string(status.st_size) + "\n") != std::string::npos)
        atTheEnd = true;
      if (info.find(inode) != std::string::npos) watched = true;
    }
    // The two facts come from different descriptors, the log's own and the inotify one, so they
    // are gathered over the whole loop and both are required.
    return atTheEnd && watched;
  }

  // Call it before wait(): a successful wait() sets pid_ to -1, which kill takes to mean every
  // process it may signal.
  void signal(int number) const { kill(pid_, number); }
  // The exit status (128 + the signal when one ended it).
  int wait() {
    // waitpid is polled without blocking, so a tool that ignores its signal cannot hang the test.
    // In that case the result is -1 and pid_ is kept, which leaves the killing to the destructor.
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

// A port nobody listens on now.
unsigned freePort() {
  // The port in address stays 0, which lets the kernel choose a free one at bind; getsockname then
  // tells which. The probe never listens, so no connection is left on the port once it is closed.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) ADD_FAILURE() << "no port to bind";
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// Status 0 means that no answer came at all, as when the tool is not listening yet.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

HttpAnswer fetch(const std::string &url, const std::string &method = "GET") {
  const std::string body = temporaryPath(".body");
  const std::string code = temporaryPath(".code");
  // The body and the status code go to separate files, so neither has to be cut out of the other.
  // Without an option to fail on HTTP errors, curl still exits with 0 on a 404 or 405, and the
  // status can be checked.
  const std::string command = "curl -s -X " + method + " -o " + shellQuoted(body) + " -w '%{http_code}' " +
                              shellQuoted(url) + " >" + shellQuoted(code);
  HttpAnswer answer;
  if (std::system(command.c_str()) != 0) return answer;
  // The leading "0" keeps stoi from throwing on an empty file; "0200" is still read as decimal
  // 200.
  answer.status = std::stoi("0" + readFile(code));
  answer.body = readFile(body);
  return answer;
}

// The name goes into the shell command unquoted, so it must be a plain program name.
bool haveProgram(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// "TYPE\tREASON" -> count, from watch's JSON lines.
std::map<std::string, int> tallyOfLines(const std::string &lines) {
  std::map<std::string, int> tally;
  std::istringstream stream(lines);
  for (std::string line; std::getline(stream, line);) {
    // Reads only string values: a number or null has no quote after the blank and gives an empty
    // text. The 5 counts two quotes around the key, the colon, the blank and the opening quote, so
    // for "type" the value begins 9 characters on. It ends at the next quote, so a value must not
    // hold one itself.
    const auto field = [&line](const std::string &key) {
      const size_t at = line.find("\"" + key + "\": \"");
      if (at == std::string::npos) return std::string();
      const size_t begin = at + key.size() + 5;
      return line.substr(begin, line.find('"', begin) - begin);
    };
    ++tally[field("type") + "\t" + field("reason")];
  }
  return tally;
}

// The same, from refusals' text summary of the same files.
std::map<std::string, int> tallyOfRefusals(const std::vector<std::string> &logs) {
  // A second count of the same logs by another command, in the same key form, so that the two maps
  // can be compared directly.
  std::vector<std::string> arguments = {"refusals", "--as-given", "--format=json"};
  arguments.insert(arguments.end(), logs.begin(), logs.end());
  const ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The raw string needs its own delimiter because the program contains a parenthesis followed by
  // a quote, which would end a plain one. jq makes the tabs, and -r prints the lines without
  // quotes.
  const std::string jqProgram = R"jq(.types[] | .type as $t | .reasons[] | "\($t)\t\(.reason)\t\(.count)")jq";
  const std::string document = temporaryPath(".json");
  writeFile(document, result.out);
  const std::string listed = temporaryPath(".tsv");
  EXPECT_EQ(std::system(
                ("jq -r " + shellQuoted(jqProgram) + " " + shellQuoted(document) + " >" + shellQuoted(listed)).c_str()),
            0);
  std::map<std::string, int> tally;
  std::istringstream stream(readFile(listed));
  for (std::string line; std::getline(stream, line);) {
    // The count follows the last tab and all before it is the key: "kill", tab, "too short", tab,
    // "5" gives 5 under the first two.
    const size_t last = line.rfind('\t');
    tally[line.substr(0, last)] = std::stoi(line.substr(last + 1));
  }
  return tally;
}

// The batch's 'kill' report line and its dump line.
std::string killLines(const std::string &log) {
  // The log must hold the report with its dump line after it. Searching back for a newline finds
  // the start of the report's line; on the very first line the search gives npos, and adding 1
  // wraps it to 0. The end lies just past the newline of the dump line.
  const size_t report = log.find("Message 'kill' rejected, too short\n");
  const size_t begin = log.rfind('\n', report) + 1;
  const size_t dumpEnd = log.find('\n', log.find('\n', report) + 1) + 1;
  return log.substr(begin, dumpEnd - begin);
}

// The same with a reason the plug-in never writes (a forged or a future
// line), and a report's text in a line without the tag.
std::string forgedLines(const std::string &log) {
  // Only the 9 characters of "too short" are replaced, so tag, stamp and dump stay those of a real
  // report and the line counts as a refusal with an unknown reason. The last line has no tag and
  // must be counted as foreign instead.
  std::string lines = killLines(log);
  lines.replace(lines.find("too short"), 9, "\x1b[2Jforged");
  return lines + "a foreign line: Message 'talk' rejected, no NUL\n";
}

TEST(Watch, FollowsALogThroughRenameAndTruncateAndCountsWhatRefusalsCounts) {
  const std::string log = temporaryPath(".log");
  const std::string renamed = log + ".1";
  const std::string copied = log + ".2";
  RunningWatch watch({"watch", "--format=json", log});
  // Missing at the start: waited for.
  ASSERT_TRUE(watch.errHolds(log + " does not exist: waiting for it")) << watch.err();
  // Kept for later: its 'kill' lines are appended again at the end, and its stamp is compared with
  // the first JSON line.
  const std::string one = batch();
  appendTo(log, one);
  ASSERT_TRUE(watch.outHolds("\n", refusalsPerBatch)) << watch.out() << watch.err();
  // Rotated by rename: what the host still writes to the old file is read
  // before the new file is taken.
  std::filesystem::rename(log, renamed);
  // No file has the log's name at this point, so these lines can reach the output only through the
  // old file that the tool still holds open.
  appendTo(renamed, batch());
  ASSERT_TRUE(watch.outHolds("\n", 2 * refusalsPerBatch)) << watch.err();
  appendTo(log, batch());
  ASSERT_TRUE(watch.errHolds(log + " was rotated (a new file in its place): reading the new one from its start"));
  ASSERT_TRUE(watch.outHolds("\n", 3 * refusalsPerBatch)) << watch.err();
  // Copied and truncated: read again from its start.
  std::filesystem::copy_file(log, copied);
  // Truncates the file in place, so name and inode stay the same and only the smaller size tells
  // that something happened.
  ASSERT_EQ(truncate(log.c_str(), 0), 0);
  // Waiting for this message before appending matters: a file that has already grown back to its
  // former size may no longer look truncated.
  ASSERT_TRUE(watch.errHolds(log + " was truncated (copied and truncated): reading it again from its start"));
  appendTo(log, batch());
  ASSERT_TRUE(watch.outHolds("\n", 4 * refusalsPerBatch)) << watch.err();
  // A refusal whose dump ends the log is counted once the log is quiet,
  // not only when more lines come.
  appendTo(log, killLines(one));
  ASSERT_TRUE(watch.outHolds("\n", 4 * refusalsPerBatch + 1)) << watch.err();
  watch.signal(SIGTERM);
  EXPECT_EQ(watch.wait(), 0) << watch.err();
  const std::string lines = watch.out();
  // The tool has ended, so the number is final: four batches of 4 and the extra 'kill' make 17,
  // with no line lost or repeated across the rotations.
  EXPECT_EQ(countOf(lines, "\n"), 4 * refusalsPerBatch + 1);
  // Together the three files hold each line once: renamed has batches one and two, copied has the
  // third, and log has the fourth with the extra 'kill'.
  EXPECT_EQ(tallyOfLines(lines), tallyOfRefusals({renamed, copied, log}));
  const std::map<std::string, int> expected = {{"abcd\tbad message type", 4},
                                               {"draw\tbad draw type", 4},
                                               {"kill\ttoo short", 5},
                                               {"sRom\tuser not wizard or god", 4}};
  EXPECT_EQ(tallyOfLines(lines), expected);
  // Every field of a line: the first refusal of the first batch, on its
  // second line (after the plug-in's settings line).
  const std::string first = lines.substr(0, lines.find('\n'));
  EXPECT_TRUE(toolrun::matchesWithFigures(
      first, "{\"file\": \"" + log + "\", \"line\": 2, \"time\": \"~\", \"micros\": ~, \"type\": \"kill\", \"code\": " +
                 std::to_string(0x6b696c6cU) + ", \"reason\": \"too short\", \"length\": 3, \"sender\": \"eve\"}"))
      << first;
  // The 9 skips the key, colon, blank and opening quote; 32 is the length of a stamp with
  // microseconds and zone offset. Finding it in the batch shows that the time was taken from the
  // log and not from the clock.
  EXPECT_NE(one.find(first.substr(first.find("\"time\": \"") + 9, 32)), std::string::npos)
      << "the time is the line's stamp";
  // The 'sRom' has no dump.
  EXPECT_NE(lines.find("\"type\": \"sRom\", \"code\": " + std::to_string(0x73526f6dU) +
                       ", \"reason\": \"user not wizard or god\", \"length\": null"),
            std::string::npos);
  toolrun::expectValidDocument(watch.outPath());
}

TEST(Watch, StartsAtTheEndUnlessFromStartAndReadsStandardInput) {
  const std::string log = temporaryPath(".log");
  writeFile(log, batch());
  {
    RunningWatch fromEnd({"watch", "--format=json", log});
    // Without this wait the batch below could be written before the tool has found the end of the
    // log, and would then be skipped as old.
    ASSERT_TRUE(RunningWatch::eventually([&] { return fromEnd.followsAtTheEnd(log); })) << fromEnd.err();
    EXPECT_EQ(fromEnd.out(), "");
    appendTo(log, batch());
    ASSERT_TRUE(fromEnd.outHolds("\n", refusalsPerBatch));
    fromEnd.signal(SIGTERM);
    EXPECT_EQ(fromEnd.wait(), 0);
    EXPECT_EQ(countOf(fromEnd.out(), "\n"), refusalsPerBatch) << "only what came after";
  }
  {
    RunningWatch fromStart({"watch", "--format=json", "--from-start", log});
    // Both batches count now, the one written before the first tool started and the one appended
    // while it ran. SIGINT must end the tool as cleanly as SIGTERM does.
    ASSERT_TRUE(fromStart.outHolds("\n", 2 * refusalsPerBatch));
    fromStart.signal(SIGINT);
    EXPECT_EQ(fromStart.wait(), 0);
    EXPECT_EQ(countOf(fromStart.out(), "\n"), 2 * refusalsPerBatch);
  }
  {
    // The log itself is the standard input here. Its end is reported but does not end the tool,
    // which runs on until it is signalled.
    RunningWatch fromStdin({"watch", "--format=json", "-"}, log);
    ASSERT_TRUE(fromStdin.errHolds("standard input has ended"));
    ASSERT_TRUE(fromStdin.outHolds("\n", 2 * refusalsPerBatch));
    EXPECT_NE(fromStdin.out().find("\"file\": \"<stdin>\""), std::string::npos);
    fromStdin.signal(SIGTERM);
    EXPECT_EQ(fromStdin.wait(), 0);
  }
}

TEST(Watch, ServesBoundedCountersForPrometheusAndWritesTheTextfile) {
  const std::string log = temporaryPath(".log");
  const std::string textfile = temporaryPath(".prom");
  const std::string one = batch();
  // One ordinary batch, then the same 'kill' with an unknown reason and one foreign line, so each
  // folding rule has exactly one case to count.
  writeFile(log, one + forgedLines(one));
  const std::string address = "127.0.0.1:" + std::to_string(freePort());
  RunningWatch watch({"watch", "--from-start", "--metrics", address, "--textfile", textfile, "--interval", "1", log});
  const std::string url = "http://" + address;
  HttpAnswer metrics;
  // Fetches that fail while the tool starts leave an empty body and are tried again. The forged
  // refusal comes after the whole batch in the log, so once it shows, the batch has been counted
  // too. The last answer stays in metrics for the checks below.
  ASSERT_TRUE(RunningWatch::eventually([&] {
    metrics = fetch(url + "/metrics");
    return metrics.body.find("msgsieve_refusals_total{type=\"kill\",reason=\"other\"} 1") != std::string::npos;
  })) << metrics.body
      << watch.err();
  EXPECT_EQ(metrics.status, 200);
  // Every series of the refusals: unknown types and reasons folded.
  std::string refusalSeries;
  std::istringstream stream(metrics.body);
  for (std::string line; std::getline(stream, line);) {
    if (line.rfind("msgsieve_refusals_total{", 0) == 0) refusalSeries += line + "\n";
  }
  // Compared as one text, so an extra series fails as well as a wrong count. The unknown type
  // 'abcd' becomes "other" but keeps its known reason, while the forged reason becomes "other"
  // under its known type.
  EXPECT_EQ(refusalSeries,
            "msgsieve_refusals_total{type=\"kill\",reason=\"too short\"} 1\n"
            "msgsieve_refusals_total{type=\"kill\",reason=\"other\"} 1\n"
            "msgsieve_refusals_total{type=\"sRom\",reason=\"user not wizard or god\"} 1\n"
            "msgsieve_refusals_total{type=\"draw\",reason=\"bad draw type\"} 1\n"
            "msgsieve_refusals_total{type=\"other\",reason=\"bad message type\"} 1\n");
  const std::string logLabel = "{log=\"" + log + "\"}";
  for (const std::string &sample : std::vector<std::string>{
           "msgsieve_traces_total 0\n", "msgsieve_incomplete_reports_total 0\n",
           "msgsieve_foreign_report_lines_total" + logLabel + " 1\n",
           "msgsieve_undated_reports_total" + logLabel + " 0\n",
           "msgsieve_log_lines_total" + logLabel + " " + std::to_string(countOf(readFile(log), "\n")) + "\n",
           "msgsieve_log_rotations_total{log=\"" + log + "\",how=\"renamed\"} 0\n",
           "msgsieve_log_read_errors_total" + logLabel + " 0\n", "msgsieve_log_open" + logLabel + " 1\n",
           std::string("msgsieve_build_info{version=\"") + MSGSIEVE_VERSION + "\"} 1\n",
           std::string("# TYPE msgsieve_refusals_total counter\n")}) {
    EXPECT_NE(metrics.body.find(sample), std::string::npos) << sample;
  }
  // The byte counter must equal the size of the file, which shows that the log was read to its
  // end, and once.
  EXPECT_NE(metrics.body.find("msgsieve_log_bytes_total" + logLabel + " " +
                              std::to_string(std::filesystem::file_size(log)) + "\n"),
            std::string::npos);
  // promtool is optional: where it is not installed, the test says so and goes on with its own
  // checks.
  if (haveProgram("promtool")) {
    const std::string exposition = temporaryPath(".metrics");
    writeFile(exposition, metrics.body);
    EXPECT_EQ(std::system(("promtool check metrics <" + shellQuoted(exposition)).c_str()), 0);
  } else {
    std::printf("promtool is not installed: the exposition is not checked with it\n");
  }
  // Only GET (and HEAD) of /metrics and /.
  const HttpAnswer index = fetch(url + "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<a href=\"/metrics\">"), std::string::npos);
  EXPECT_EQ(fetch(url + "/other").status, 404);
  EXPECT_EQ(fetch(url + "/metrics", "POST").status, 405);
  EXPECT_EQ(fetch(url + "/metrics", "DELETE").status, 405);
  // SIGHUP reopens the same file where it was: nothing counted twice.
  watch.signal(SIGHUP);
  // The counters are fetched only after the reopening is reported, since an earlier fetch would
  // pass even if the log were then read again from its start.
  ASSERT_TRUE(watch.errHolds(log + " reopened"));
  EXPECT_NE(fetch(url + "/metrics").body.find("msgsieve_refusals_total{type=\"kill\",reason=\"too short\"} 1\n"),
            std::string::npos);
  ASSERT_TRUE(
      RunningWatch::eventually([&] { return readFile(textfile).find("msgsieve_build_info") != std::string::npos; }));
  // Nothing is appended after this fetch, so the textfile written at the end must match it byte
  // for byte. The exposition must therefore hold no value that moves by itself, such as a clock.
  const std::string before = fetch(url + "/metrics").body;
  watch.signal(SIGTERM);
  EXPECT_EQ(watch.wait(), 0) << watch.err();
  // The last textfile is the last exposition; no new file is left beside it.
  EXPECT_EQ(readFile(textfile), before);
  // Others must be able to read the textfile, so its mode has to be 0644 even if it is first
  // written under another name with tighter rights.
  EXPECT_EQ(std::filesystem::status(textfile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  size_t beside = 0;
  for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(textfile).parent_path())) {
    // Looks for names that begin with the textfile's own name and a dot, as a temporary file
    // beside it would. The textfile itself has no such dot and is not counted.
    if (entry.path().string().rfind(textfile + ".", 0) == 0) ++beside;
  }
  EXPECT_EQ(beside, 0U);
}

TEST(Watch, RefusesCommandLinesThatCannotWork) {
  const std::string log = temporaryPath(".log");
  writeFile(log, "");
  const std::string link = temporaryPath(".link");
  // A second name for the same log, for the case that gives both: comparing the paths as text
  // would not find the repetition.
  std::filesystem::create_symlink(log, link);
  // says is a part of the expected message, not all of it. The first case relies on runTool
  // sending standard output to a file, so that there is no terminal to draw on. "::1:9100" is
  // refused because its last group could be a port or a part of the address.
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"watch", log}, "watch: nothing to show: standard output is no terminal"},
      {{"watch", "--format=json", "--interval", "0", log}, "--interval '0': write a whole number of seconds"},
      {{"watch", "--format=json", "--interval", "-5", log}, "--interval '-5': write a whole number of seconds"},
      {{"watch", "--format=yaml", log}, "--format 'yaml': write text or json"},
      {{"watch", "--metrics", "127.0.0.1:0", log}, "the port must be a number from 1 to 65535"},
      {{"watch", "--metrics", "localhost:9100", log}, "the address must be a numeric IPv4 or IPv6 address"},
      {{"watch", "--metrics", "::1:9100", log}, "write an IPv6 address in brackets"},
      {{"watch", "--format=json", log, link}, "is given twice (under two names)"},
      {{"watch", "--format=json", "-", "-"}, "standard input (-) is given more than once"},
      {{"watch", "--textfile", log, log}, "--textfile " + log + " is one of the logs"},
      {{"watch", "--format=json", "--user-pattern", "(", log}, "--user-pattern"},
      {{"watch", "-p", "other.so", "--format=json", log}, "not for watch, which follows what a plug-in logged"},
  };
  for (const auto &one : cases) {
    const ToolResult result = runTool(one.arguments);
    // Every case must end with status 2 and name its cause on standard error, so a refusal for
    // some other reason does not pass.
    EXPECT_EQ(result.exitCode, 2) << one.says;
    EXPECT_NE(result.err.find(one.says), std::string::npos) << result.err;
  }
}

}  // namespace
