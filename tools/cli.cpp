#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace hosttool {

void complain(const std::string &what) { std::fprintf(stderr, "msgsieve-host: %s\n", what.c_str()); }

bool openSession(const Options &options, Session &session, File &logFile) {
  std::string error;
  if (!session.load(options.pluginPath, error)) {
    complain("cannot load plug-in " + options.pluginPath + ": " + error);
    return false;
  }
  if (!options.logPath.empty()) {
    logFile.reset(std::fopen(options.logPath.c_str(), "w"));
    if (!logFile) {
      complain("cannot write " + options.logPath + ": " + std::strerror(errno));
      return false;
    }
    standin::setLogFile(logFile.get());
  }
  return true;
}

}  // namespace hosttool
