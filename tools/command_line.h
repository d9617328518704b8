// Reading the command line against the commands' rows (options.h). It is
// read once with getopt_long over the options of all commands, so that
// getopt's conventions hold for every one of them; then an option the chosen
// command does not take is refused, naming the commands that do.
#ifndef MSGSIEVE_TOOLS_COMMAND_LINE_H
#define MSGSIEVE_TOOLS_COMMAND_LINE_H

#include <string>
#include <vector>

#include "options.h"

namespace hosttool {

struct ToolTexts {
  std::string defaultPlugin;  // what --plugin is when not given
  const char *summary;        // --help's line after the usage lines
  const char *trailer;        // --help's text after the options
  void (*printVersion)(const CommonOptions &options);
};

// Parses the command line, runs the command it names and returns the exit
// status.
int runCommandLine(int argc, char **argv, const std::vector<Command> &commands, const ToolTexts &texts);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_COMMAND_LINE_H
