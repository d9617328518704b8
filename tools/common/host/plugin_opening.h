// Opening a plug-in session for a command: loading the plug-in (naming the
// build of the tool a plug-in of the other word size needs), the --log file,
// and the warnings of what the plug-in complained of at start-up.
#ifndef MSGSIEVE_TOOLS_PLUGIN_OPENING_H
#define MSGSIEVE_TOOLS_PLUGIN_OPENING_H

#include <string>

#include "options.h"
#include "outputs.h"
#include "session.h"

namespace hosttool {

// The loader says only "wrong ELF class" of a plug-in built for the other
// word size: what to add to its reason to name the build of the tool that
// loads it ("; it is a 32-bit plug-in ..."), or nothing.
std::string elfClassHint(const std::string &path);

// The plug-in file the loader would be given, for --version: its full path,
// or the path and why it cannot be used.
std::string describePluginFile(const std::string &path);

// Loads the plug-in into session and opens the --log file into logFile (the
// stand-in host then writes its log there too); complains and returns false
// when either fails.
bool openSession(const CommonOptions &options, Session &session, File &logFile);

// Prints each start-up complaint of session on standard error as a warning
// ("msgsieve-host: warning: the plug-in complained at start-up: bad
// maxblowthru: 0"), side naming the plug-in ("side B's plug-in") where there
// are two; whether there was one.
bool warnOfStartupComplaints(const Session &session, const std::string &side = "the plug-in");

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_PLUGIN_OPENING_H
