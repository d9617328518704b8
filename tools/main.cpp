// msgsieve-host: loads a plug-in into the stand-in host services and runs it
// on a scripted session or on a capture of client messages.
//
// The commands are the list below; each is made in its own file, with the
// rows of its options (see options.h).
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "compare/compare_command.h"
#include "plugin_opening.h"
#include "records_command.h"
#include "refusals_command.h"
#include "replay_command.h"
#include "run_command.h"

namespace hosttool {
namespace {

constexpr char trailer[] =
    "\n"
    "A refusal is told from a quiet drop by the plug-in's report, so with its log\n"
    "and page settings both off, refusals count as drops.\n"
    "Exit status: 0 done; 1 the plug-in or a file could not be used, a write failed,\n"
    "or the input ends inside a record; 2 a bad command line or scenario line, an\n"
    "output that is one of the inputs or that would replace a file without --force,\n"
    "or a plug-in that complained at start-up, ended its process or hung;\n"
    "130 (143) interrupted by SIGINT (SIGTERM), after the summary of what was done.\n"
    "compare: 0 no message differs, 1 some do,\n"
    "2 a bad command line, a side that cannot be loaded, that complained at\n"
    "start-up or that ended the process, or a capture or output that cannot be\n"
    "used to its end.\n";

std::string directoryOfExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string whole(path, static_cast<size_t>(length));
  const size_t slash = whole.rfind('/');
  return slash == std::string::npos ? std::string() : whole.substr(0, slash);
}

// The plug-in built alongside: the build tree's when this is the build tree's
// executable, otherwise the installed one, found relative to this executable
// and named without the "bin/.." between (the folder of /proc/self/exe has no
// links to resolve), as the manuals name it.
std::string defaultPluginPath() {
  const std::string directory = directoryOfExecutable();
  if (directory == MSGSIEVE_BUILT_TOOL_DIR) return MSGSIEVE_BUILT_PLUGIN;
  const std::string path =
      (directory.empty() ? std::string(".") : directory) + "/" MSGSIEVE_INSTALLED_PLUGIN_FROM_BINDIR;
  return std::filesystem::path(path).lexically_normal().string();
}

void printVersion(const CommonOptions &options) {
  std::printf(
      "msgsieve-host (msgsieve) %s\n"
      "Copyright (C) 2026 The msgsieve developers\n"
      "License MIT: <https://opensource.org/license/mit>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      MSGSIEVE_VERSION);
  if (options.pluginNamed) std::printf("Plug-in: %s\n", describePluginFile(options.pluginPath).c_str());
}

}  // namespace
}  // namespace hosttool

int main(int argc, char **argv) {
  // The commands, in the order --help lists them.
  const std::vector<hosttool::Command> commands = {hosttool::runCommand(), hosttool::replayCommand(),
                                                   hosttool::refusalsCommand(), hosttool::recordsCommand(),
                                                   hosttool::compareCommand()};
  const hosttool::ToolTexts texts{hosttool::defaultPluginPath(),
                                  "Runs a message-screening plug-in in a stand-in chat host.", hosttool::trailer,
                                  hosttool::printVersion};
  return hosttool::runCommandLine(argc, argv, commands, texts);
}
