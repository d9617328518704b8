// The two commands of msgsieve-host and the options they share.
#ifndef MSGSIEVE_TOOLS_COMMANDS_H
#define MSGSIEVE_TOOLS_COMMANDS_H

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

// Prints "msgsieve-host: what" on standard error.
void complain(const std::string &what);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_COMMANDS_H
