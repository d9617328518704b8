/*
 * Opens a command's plug-in session, reports trouble on standard error and words host events as
 * text lines. openSession loads the plug-in before it opens the log, so a failed load leaves an
 * existing log file as it was. describeEvent stands apart from that: it builds one line from one
 * event and prints nothing.
 */
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "scenario.h"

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
    // The host gets a bare pointer while logFile keeps ownership, so the caller must detach it
    // with setLogFile(nullptr) before closing the file.
    standin::setLogFile(logFile.get());
  }
  return true;
}

std::string describeEvent(const standin::Event &event, const std::string &user) {
  const std::string text = scenario::escaped(event.text);
  const std::string first = std::to_string(event.first);
  const std::string second = std::to_string(event.second);
  // What first and second mean depends on the kind: an allocation with first 64 and second 0 reads
  // "allocate 64 bytes: failed".
  switch (event.kind) {
    case standin::EventKind::log:
      return "log " + user + " [" + scenario::escaped(event.tag) + "] " + text;
    case standin::EventKind::userMessage:
      return "answer to " + user + ": " + text;
    case standin::EventKind::wizardPage:
      return "page to wizards: " + text;
    case standin::EventKind::logoff:
      return "log off user id " + first + ", reason " + second;
    case standin::EventKind::decrypt:
      return "decrypt " + first + " bytes, flags " + second + ": \"" + text + "\"";
    case standin::EventKind::allocation:
      return "allocate " + first + " bytes: " + (event.second != 0 ? "ok" : "failed");
    case standin::EventKind::release:
      return "release";
    case standin::EventKind::rankQuery:
      return "rank of " + user + ": " + first;
    case standin::EventKind::roomQuery:
      return "room " + first + ": " + (event.second != 0 ? "found" : "no such room");
  }
  return {};
}

}  // namespace hosttool
