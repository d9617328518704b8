// What every command of msgsieve-host uses: its exit status, its outputs and
// the check that none is an input, opening the plug-in session, the recorded
// sender of a capture's record, and complaining on standard error.
#ifndef MSGSIEVE_TOOLS_CLI_H
#define MSGSIEVE_TOOLS_CLI_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "options.h"
#include "outputs.h"
#include "scenario.h"
#include "session.h"
#include "stop.h"

namespace hosttool {

// The loader says only "wrong ELF class" of a plug-in built for the other
// word size: what to add to its reason to name the build of the tool that
// loads it ("; it is a 32-bit plug-in ..."), or nothing.
std::string elfClassHint(const std::string &path);

// The plug-in file the loader would be given, for --version: its full path,
// or the path and why it cannot be used.
std::string describePluginFile(const std::string &path);

// Flushes the results on standard output; false, having complained once
// with the reason and stopped the command, when they could not be written.
bool flushResults();

// Loads the plug-in into session and opens the --log file into logFile (the
// stand-in host then writes its log there too); complains and returns false
// when either fails.
bool openSession(const CommonOptions &options, Session &session, File &logFile);

// Prints each start-up complaint of session on standard error as a warning
// ("msgsieve-host: warning: the plug-in complained at start-up: bad
// maxblowthru: 0"), side naming the plug-in ("side B's plug-in") where there
// are two; whether there was one.
bool warnOfStartupComplaints(const Session &session, const std::string &side = "the plug-in");

// What went wrong when reading a capture ended with status (named sourceName
// in the text), or nothing when the capture ended cleanly.
std::string captureReadFailure(const capture::Reader &reader, capture::ReadStatus status,
                               const std::string &sourceName);

// The sender of a version 2 record, in one stand-in user record that each
// record rewrites, so that a command allocates nothing per message.
class RecordedSender {
 public:
  RecordedSender() : user_(standin::createUser(standin::UserSpec{})) {}

  // The record's sender (null when the host had none), with its room when
  // withRoom.
  UserRecord *take(const capture::RecordDetails &details, bool withRoom) {
    if (!details.senderPresent) return nullptr;
    standin::setUser(user_, details.userId, details.operatorBits, details.loggedOn, details.roomId, details.rank,
                     details.name);
    if (withRoom) standin::setRoomFound(details.roomId, details.roomFound, details.propCount);
    return user_;
  }

 private:
  UserRecord *user_;
};

// Prints "msgsieve-host: what" on standard error.
void complain(const std::string &what);

// A host call in the transcript's words: "log USER [TAG] TEXT", "answer to
// USER: TEXT", "page to wizards: TEXT", ..., with user the name of the
// event's user and the texts escaped.
std::string describeEvent(const standin::Event &event, const std::string &user);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_CLI_H
