// msgsieve-host: loads a plug-in into the stand-in host services and runs it
// on a scripted session or on a capture of client messages.
#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "compare_command.h"

namespace hosttool {
namespace {

constexpr char usage[] =
    "Usage: msgsieve-host [OPTION]... run SCENARIO\n"
    "       msgsieve-host [OPTION]... replay CAPTURE\n"
    "Runs a message-screening plug-in in a stand-in chat host.\n"
    "\n"
    "  run SCENARIO     screen the messages of a scenario (- for standard input) and\n"
    "                   print the verdict and every host call for each; typed at a\n"
    "                   terminal, a line that begins with ` or ' is chat from wizard\n"
    "  replay CAPTURE   screen a capture of messages (- for standard input) and print\n"
    "                   a summary per type code\n"
    "\n"
    "Options:\n"
    "  -p, --plugin=PATH         the plug-in to load (default: %s)\n"
    "  -P, --param KEY VALUE     a start-up parameter for the plug-in; repeatable\n"
    "  -l, --log=FILE            write the host log to FILE as well\n"
    "  -w, --write-capture=FILE  run: also write every message sent to FILE as a capture\n"
    "  -s, --sender=USER         replay: who sends the messages, as after 'user' in a\n"
    "                            scenario (default: sender), or nobody\n"
    "  -r, --room=ROOM           replay: a room, as after 'room' in a scenario;\n"
    "                            repeatable (default: the sender's room, with no props)\n"
    "  -h, --help                show this help and exit\n"
    "  -V, --version             show the version and exit\n"
    "\n"
    "A refusal is told from a quiet drop by the plug-in's report, so with its log\n"
    "and page settings both off, refusals count as drops.\n"
    "Exit status: 0 done; 1 the plug-in or a file could not be used, or the capture\n"
    "ends inside a record; 2 a bad command line or scenario line.\n";

std::string directoryOfExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string whole(path, static_cast<size_t>(length));
  const size_t slash = whole.rfind('/');
  return slash == std::string::npos ? std::string() : whole.substr(0, slash);
}

// The plug-in built alongside: the build tree's when this is the build tree's
// executable, otherwise the installed one, found relative to this executable.
std::string defaultPluginPath() {
  const std::string directory = directoryOfExecutable();
  if (directory == MSGSIEVE_BUILT_TOOL_DIR) return MSGSIEVE_BUILT_PLUGIN;
  return (directory.empty() ? std::string(".") : directory) + "/" MSGSIEVE_INSTALLED_PLUGIN_FROM_BINDIR;
}

// The option getopt stopped at, as it was written.
std::string offendingOption(char **argv, int index, int shortOption) {
  const std::string written = index > 0 ? argv[index - 1] : "";
  if (written.substr(0, 2) == "--") return written.substr(0, written.find('='));
  return std::string("-") + static_cast<char>(shortOption);
}

int badUsage(const std::string &what) {
  complain(what);
  std::fputs("Try 'msgsieve-host --help' for more information.\n", stderr);
  return exitBadInput;
}

}  // namespace
}  // namespace hosttool

int main(int argc, char **argv) {
  using namespace hosttool;
  Options options;
  CompareOptions compare;
  options.pluginPath = defaultPluginPath();
  static const option longOptions[] = {
      {"plugin", required_argument, nullptr, 'p'},
      {"param", required_argument, nullptr, 'P'},
      {"log", required_argument, nullptr, 'l'},
      {"write-capture", required_argument, nullptr, 'w'},
      {"sender", required_argument, nullptr, 's'},
      {"room", required_argument, nullptr, 'r'},
      {"against", required_argument, nullptr, 'A'},
      {"against-param", required_argument, nullptr, 'B'},
      {"reports", no_argument, nullptr, 'R'},
      {"format", required_argument, nullptr, 'F'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int option = 0;
  while ((option = getopt_long(argc, argv, ":p:P:l:w:s:r:hV", longOptions, nullptr)) != -1) {
    switch (option) {
      case 'p':
        options.pluginPath = optarg;
        break;
      case 'P':
        // The value is the next argument, whatever it looks like.
        if (optind >= argc) return badUsage("--param needs a KEY and a VALUE");
        options.parameters.emplace_back(optarg, argv[optind++]);
        break;
      case 'l':
        options.logPath = optarg;
        break;
      case 'w':
        options.writeCapturePath = optarg;
        break;
      case 's':
        options.senderSpec = optarg;
        break;
      case 'r':
        options.roomSpecs.emplace_back(optarg);
        break;
      case 'A':
        compare.againstPath = optarg;
        break;
      case 'B':
        if (optind >= argc) return badUsage("--against-param needs a KEY and a VALUE");
        if (!compare.againstParameters) compare.againstParameters.emplace();
        compare.againstParameters->emplace_back(optarg, argv[optind++]);
        break;
      case 'R':
        compare.reports = true;
        break;
      case 'F':
        if (std::string(optarg) != "json" && std::string(optarg) != "text") return badUsage("--format is text or json");
        compare.json = std::string(optarg) == "json";
        break;
      case 'h':
        std::printf(usage, options.pluginPath.c_str());
        return exitOk;
      case 'V':
        std::printf("msgsieve-host %s\n", MSGSIEVE_VERSION);
        return exitOk;
      case ':':
        return badUsage("option " + offendingOption(argv, optind, optopt) + " needs a value");
      default:
        return badUsage("unknown option " + offendingOption(argv, optind, optopt));
    }
  }
  const int operands = argc - optind;
  if (operands == 0) return badUsage("missing command: run SCENARIO or replay CAPTURE");
  const std::string command = argv[optind];
  if (command != "run" && command != "replay" && command != "compare")
    return badUsage("unknown command '" + command + "'");
  if (operands != 2) {
    return badUsage(command + " needs exactly one " + (command == "run" ? "SCENARIO" : "CAPTURE") +
                    " (- for standard input)");
  }
  const std::string path = argv[optind + 1];
  compare.writeCapturePath = options.writeCapturePath;
  int status = command == "run"      ? runScenario(options, path)
               : command == "replay" ? replayCapture(options, path)
                                     : compareCaptures(options, compare, path);
  // Results that did not reach standard output are lost: say so.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    complain("cannot write the results to standard output");
    status = exitFailure;
  }
  return status;
}
