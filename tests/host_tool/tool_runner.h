// Runs the built msgsieve-host as an operator would, with its standard input,
// output and error in files, and the small file helpers its tests share.
#ifndef MSGSIEVE_TESTS_HOST_TOOL_TOOL_RUNNER_H
#define MSGSIEVE_TESTS_HOST_TOOL_TOOL_RUNNER_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tooltest {

using Bytes = std::vector<unsigned char>;

struct ToolResult {
  int exitCode = -1;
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

inline std::string_view asText(const Bytes &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// A path of its own in the test's temporary directory.
inline std::string temporaryPath(const std::string &suffix) {
  static int counter = 0;
  return ::testing::TempDir() + "msgsieve_tool_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + suffix;
}

inline std::string fileWith(const Bytes &bytes, const std::string &suffix = ".capture") {
  std::string path = temporaryPath(suffix);
  writeFile(path, asText(bytes));
  return path;
}

inline std::string shellQuoted(const std::string &text) {
  std::string quoted = "'";
  for (const char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

// Runs tool with arguments; standard input is input.
inline ToolResult runTool(const std::string &tool, const std::vector<std::string> &arguments,
                          std::string_view input = {}) {
  const std::string base = temporaryPath("");
  writeFile(base + ".in", input);
  std::string command = shellQuoted(tool);
  for (const std::string &argument : arguments) command += " " + shellQuoted(argument);
  command += " <" + shellQuoted(base + ".in") + " >" + shellQuoted(base + ".out") + " 2>" + shellQuoted(base + ".err");
  const int status = std::system(command.c_str());
  ToolResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(base + ".out");
  result.err = readFile(base + ".err");
  return result;
}

}  // namespace tooltest

#endif  // MSGSIEVE_TESTS_HOST_TOOL_TOOL_RUNNER_H
