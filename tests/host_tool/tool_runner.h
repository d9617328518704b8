// Running the built msgsieve-host as an operator would, for the tests of its
// commands: files in the test's temporary folder, standard input from a file
// or a pipe, and what came out of it.
#ifndef MSGSIEVE_TESTS_HOST_TOOL_TOOL_RUNNER_H
#define MSGSIEVE_TESTS_HOST_TOOL_TOOL_RUNNER_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace toolrun {

struct ToolResult {
  int exitCode = -1;  // 128 + the signal when a signal ended it, as a shell says
  std::string out;
  std::string err;
};

inline std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

inline void writeFile(const std::string &path, std::string_view contents) {
  std::ofstream file(path, std::ios::binary);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A fresh path in the test's temporary folder, ending in suffix. The process
// id alone repeats on a busy machine (ctest starts a process per test, and
// the files of earlier runs stay), so the start time of the process is in the
// name too.
inline std::string temporaryPath(const std::string &suffix) {
  static int counter = 0;
  static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
  return ::testing::TempDir() + "msgsieve_host_" + std::to_string(getpid()) + "_" + std::to_string(started) + "_" +
         std::to_string(++counter) + suffix;
}

// Whether text is pattern, where each '~' of the pattern stands for a figure
// that changes from run to run (a rate, a time): one or more of the
// characters digits, times and offsets are written with.
inline bool matchesWithFigures(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] != '~')
    return !text.empty() && text[0] == pattern[0] && matchesWithFigures(text.substr(1), pattern.substr(1));
  constexpr std::string_view figure = "0123456789.,:+-T";
  for (size_t length = 1; length <= text.size() && figure.find(text[length - 1]) != std::string_view::npos; ++length) {
    if (matchesWithFigures(text.substr(length), pattern.substr(1))) return true;
  }
  return false;
}

// Whether some part of text is pattern (as matchesWithFigures reads it).
inline bool holdsWithFigures(std::string_view text, std::string_view pattern) {
  const size_t fixed = pattern.find('~');
  const std::string_view lead = pattern.substr(0, fixed);
  for (size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
    for (size_t end = at + lead.size(); end <= text.size(); ++end) {
      if (matchesWithFigures(text.substr(at, end - at), pattern)) return true;
    }
  }
  return false;
}

inline std::string shellQuoted(const std::string &text) {
  std::string quoted = "'";
  for (const char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

struct RunSettings {
  bool throughPipe = false;  // standard input is a pipe that cat feeds, not the input file
  std::string directory;     // the current directory of the tool (empty: the test's)
  std::string outputPath;    // standard output goes here (empty: to the result's out)
  std::string inputPath;     // standard input comes from here (empty: a file that holds the input)
};

// Whether arguments ask for a JSON document.
inline bool asksForJson(const std::vector<std::string> &arguments) {
  for (size_t index = 0; index < arguments.size(); ++index) {
    if (arguments[index] == "--format=json") return true;
    if (arguments[index] == "--format" && index + 1 < arguments.size() && arguments[index + 1] == "json") return true;
  }
  return false;
}

// Every JSON document the tool writes in a test is checked against the
// schema of its command, as a script would rely on it.
inline void expectValidDocument(const std::string &path) {
  const std::string errors = path + ".schema-errors";
  const std::string command = shellQuoted(MSGSIEVE_PYTHON) + " " + shellQuoted(MSGSIEVE_SCHEMA_VALIDATOR) + " " +
                              shellQuoted(MSGSIEVE_SCHEMA_DIR) + " " + shellQuoted(path) + " 2>" + shellQuoted(errors);
  if (std::system(command.c_str()) != 0)
    ADD_FAILURE() << "the JSON document does not match its schema:\n" << readFile(errors);
}

// Runs the tool with arguments; standard input holds input.
inline ToolResult runToolWith(const std::vector<std::string> &arguments, std::string_view input,
                              const RunSettings &settings) {
  const std::string base = temporaryPath("");
  std::string inputPath = settings.inputPath;
  if (inputPath.empty()) {
    inputPath = base + ".in";
    writeFile(inputPath, input);
  }
  std::string command = settings.directory.empty() ? std::string() : "cd " + shellQuoted(settings.directory) + " && ";
  if (settings.throughPipe) command += "cat " + shellQuoted(inputPath) + " | ";
  command += shellQuoted(MSGSIEVE_HOST_TOOL);
  for (const std::string &argument : arguments) command += " " + shellQuoted(argument);
  if (!settings.throughPipe) command += " <" + shellQuoted(inputPath);
  command += " >" + shellQuoted(settings.outputPath.empty() ? base + ".out" : settings.outputPath) + " 2>" +
             shellQuoted(base + ".err");
  const int status = std::system(command.c_str());
  ToolResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(base + ".out");
  result.err = readFile(base + ".err");
  if (asksForJson(arguments) && !result.out.empty()) {
    expectValidDocument(settings.outputPath.empty() ? base + ".out" : settings.outputPath);
  }
  return result;
}

inline ToolResult runTool(const std::vector<std::string> &arguments, std::string_view input = {},
                          bool throughPipe = false) {
  RunSettings settings;
  settings.throughPipe = throughPipe;
  return runToolWith(arguments, input, settings);
}

inline std::string scenarioFile(std::string_view text) {
  std::string path = temporaryPath(".scenario");
  writeFile(path, text);
  return path;
}

// The tool's log with the time stamp that begins each line
// (2026-12-21T06:35:29.000123+01:00 and a blank) written as STAMP, for a
// test of what follows it; a line that does not begin so is left as it is.
inline std::string withLogStampsAsWord(const std::string &log) {
  // D a digit, any other character itself.
  static constexpr std::string_view shape = "DDDD-DD-DDTDD:DD:DD.DDDDDD+DD:DD ";
  const auto stamped = [](std::string_view line) {
    if (line.size() < shape.size()) return false;
    for (size_t at = 0; at < shape.size(); ++at) {
      const char want = shape[at];
      const char have = line[at];
      const bool fits = want == 'D'   ? have >= '0' && have <= '9'
                        : want == '+' ? have == '+' || have == '-'
                                      : have == want;
      if (!fits) return false;
    }
    return true;
  };
  std::string result;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    result += (stamped(line) ? "STAMP " + line.substr(shape.size()) : line) + "\n";
  }
  return result;
}

inline std::string example(const std::string &name) { return std::string(MSGSIEVE_EXAMPLES_DIR) + "/" + name; }

}  // namespace toolrun

#endif  // MSGSIEVE_TESTS_HOST_TOOL_TOOL_RUNNER_H
