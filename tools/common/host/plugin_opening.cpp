#include "plugin_opening.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "complain.h"
#include "log_stamp.h"
#include "scenario.h"

namespace hosttool {

std::string elfClassHint(const std::string &path) {
  unsigned char ident[EI_NIDENT] = {};
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {};
  const ssize_t got = read(descriptor, ident, sizeof ident);
  close(descriptor);
  if (got != static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  const unsigned char own = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (ident[EI_CLASS] == own) return {};
  if (ident[EI_CLASS] == ELFCLASS32) {
    return "; it is a 32-bit plug-in and this msgsieve-host is 64-bit: use the i386 build of msgsieve-host";
  }
  if (ident[EI_CLASS] == ELFCLASS64) {
    return "; it is a 64-bit plug-in and this msgsieve-host is 32-bit: use the x86_64 build of msgsieve-host";
  }
  return {};
}

bool openSession(const CommonOptions &options, Session &session, File &logFile) {
  std::string error;
  if (!session.load(options.pluginPath, error)) {
    complain("cannot load plug-in " + options.pluginPath + ": " + error + elfClassHint(options.pluginPath));
    return false;
  }
  if (!options.logPath.empty()) {
    logFile = openOutput(options.logPath, OutputKind::log);
    if (!logFile) return false;
    standin::setLogFile(logFile.get());
    stampLogLines();
  }
  return true;
}

bool warnOfStartupComplaints(const Session &session, const std::string &side) {
  for (const std::string &complaint : session.startupComplaints()) {
    complain("warning: " + side + " complained at start-up: " + scenario::escaped(complaint));
  }
  return !session.startupComplaints().empty();
}

std::string describePluginFile(const std::string &path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path + " (" + std::strerror(errno) + ")";
  return resolved;
}

}  // namespace hosttool
