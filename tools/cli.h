// The commands of msgsieve-host, the options they share and what every
// command uses: opening the plug-in session and complaining on standard error.
#ifndef MSGSIEVE_TOOLS_CLI_H
#define MSGSIEVE_TOOLS_CLI_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace hosttool {

inline constexpr int exitOk = 0;
inline constexpr int exitFailure = 1;   // plug-in not loaded, a file not readable, a capture cut short
inline constexpr int exitBadInput = 2;  // a bad command line or scenario line

struct Options {
  std::string pluginPath;
  Parameters parameters;
  std::string logPath;                 // host log lines go here too (empty: nowhere)
  std::string writeCapturePath;        // run: every message sent is also written here
  std::string senderSpec;              // replay: as after "user" in a scenario, or nobody
  std::vector<std::string> roomSpecs;  // replay: each as after "room" in a scenario
};

int runScenario(const Options &options, const std::string &scenarioPath);
int replayCapture(const Options &options, const std::string &capturePath);

// Closes a file when it goes, unless it is standard input.
struct FileCloser {
  void operator()(std::FILE *file) const {
    if (file != nullptr && file != stdin) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Loads the plug-in into session and opens the --log file into logFile (the
// stand-in host then writes its log there too); complains and returns false
// when either fails.
bool openSession(const Options &options, Session &session, File &logFile);

// Prints "msgsieve-host: what" on standard error.
void complain(const std::string &what);

// A host call in the transcript's words: "log USER [TAG] TEXT", "answer to
// USER: TEXT", "page to wizards: TEXT", ..., with user the name of the
// event's user and the texts escaped.
std::string describeEvent(const standin::Event &event, const std::string &user);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_CLI_H
