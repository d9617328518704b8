// The files the tool writes: opened so that none replaces a file unless the
// operator asked for it (--force), none that holds users' messages is
// readable by others, and none is an input of the same command; written so
// that a failed write is named at once and a count of records written is
// what the file holds.
#ifndef MSGSIEVE_TOOLS_OUTPUTS_H
#define MSGSIEVE_TOOLS_OUTPUTS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace hosttool {

// What an output holds, which decides how it is made and where - may send it.
enum class OutputKind : uint8_t {
  capture,   // client messages as records: created mode 0600; - is standard output unless that is a terminal
  log,       // host log lines, which quote messages: created mode 0600; - is standard output
  document,  // the tool's own text (a summary, a JSON document): created as the umask allows; - is standard output
  // A summary's HTML page, which names senders and quotes what they sent:
  // created mode 0600; - is standard output, and the results go to standard
  // error then.
  page,
  plugins,  // a file a plug-in opens by itself (a recorder's capture): only checked apart from the inputs
};

struct NamedPath {
  std::string label;  // how the command line names it: "--log", "CAPTURE", "the plug-in"
  std::string path;   // - is standard input for the tool's own inputs, standard output for its outputs
  OutputKind kind = OutputKind::capture;  // an output's
  bool dashIsStandard = true;             // false: - is a file of that name (a path a plug-in is given)
};

// Whether an output may replace a file that exists (--force); set once from
// the command line before any output is checked or opened.
void setOutputsMayReplace(bool mayReplace);

// False, having complained, when an output is the same file as an input or
// as another output (the same device and inode, whatever the links or
// names; - as the standard stream it stands for), when an output of the
// tool's would replace a file and --force is not given, or when a capture
// would go to a terminal. An output that does not exist yet is told apart by
// the directory and name it will be made as, after any symbolic links, a
// dangling one included. Called before anything is opened for writing.
bool checkOutputsApart(const std::vector<NamedPath> &inputs, const std::vector<NamedPath> &outputs);

// Closes a file when it goes, unless it is a standard stream.
struct FileCloser {
  void operator()(std::FILE *file) const {
    if (file != nullptr && file != stdin && file != stdout && file != stderr) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The size of the regular file open as descriptor, or 0 for anything else
// (a pipe, a terminal): an input's size for the progress line.
uint64_t regularFileSize(int descriptor);

// Opens path for writing as an output of the command: a new file (through a
// dangling symbolic link, the file it names) with the mode its kind gives, a
// regular file that exists only with --force, a device or a pipe as it is.
// - is standard output: a log or a document is written there among the
// results; a capture takes standard output for itself, and the results go
// to standard error from then on. Every write to a file goes straight
// through to the system, so that the first one that fails is reported at
// once with the system's reason ("cannot write FILE: No space left on
// device") and stops the command (see stop.h); the stream's error flag is
// set from then on. Null, having complained, when it cannot be opened.
File openOutput(const std::string &path, OutputKind kind);

// After a whole record has been handed to output (a capture's file header,
// when message is false, or one message): the file holds it once its last
// byte is written. A write that fails cuts a regular file back to the end of
// its last whole record, so that it stays a capture readable to its end.
void markRecordEnd(std::FILE *output, bool message = true);

// Flushes and closes an output of openOutput; false when a write or the
// close failed (reported when it happened). messagesWritten, when given,
// gets how many records marked as messages the file holds whole; after a
// failed write that is said too ("FILE holds the first N messages").
bool closeOutput(File &file, uint64_t *messagesWritten = nullptr);

// Flushes the results on standard output; false, having complained once
// with the reason and stopped the command, when they could not be written.
bool flushResults();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_OUTPUTS_H
