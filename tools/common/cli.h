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
#include "scenario.h"
#include "session.h"
#include "stop.h"

namespace hosttool {

struct NamedPath {
  std::string label;  // how the command line names it: "--log", "CAPTURE", "the plug-in"
  std::string path;   // - is standard input
};

// False, having complained, when an output is the same file as an input
// (the same device and inode, whatever the links or names) or as another
// output. An output that does not exist yet is told apart by its directory
// and name. Called before anything is opened for writing.
bool checkOutputsApart(const std::vector<NamedPath> &inputs, const std::vector<NamedPath> &outputs);

// The loader says only "wrong ELF class" of a plug-in built for the other
// word size: what to add to its reason to name the build of the tool that
// loads it ("; it is a 32-bit plug-in ..."), or nothing.
std::string elfClassHint(const std::string &path);

// The plug-in file the loader would be given, for --version: its full path,
// or the path and why it cannot be used.
std::string describePluginFile(const std::string &path);

// Closes a file when it goes, unless it is standard input.
struct FileCloser {
  void operator()(std::FILE *file) const {
    if (file != nullptr && file != stdin) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for writing as an output of the command. Every write goes
// straight through to the system, so that the first one that fails is
// reported at once with the system's reason ("cannot write FILE: No space
// left on device") and stops the command (see stop.h); the stream's error
// flag is set from then on. Null, having complained, when it cannot be
// opened.
File openOutput(const std::string &path);

// Flushes and closes an output of openOutput; false when a write or the
// close failed (reported when it happened).
bool closeOutput(File &file);

// Flushes the results on standard output; false, having complained once
// with the reason and stopped the command, when they could not be written.
bool flushResults();

// Loads the plug-in into session and opens the --log file into logFile (the
// stand-in host then writes its log there too); complains and returns false
// when either fails.
bool openSession(const CommonOptions &options, Session &session, File &logFile);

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
