/*
 * Gives the commands their session set-up, their error text and their wording of plug-in events
 * and capture read failures. openSession loads the plug-in before it touches the log file, and
 * adds the ELF hint to a failed load. flushResults keeps one process-wide flag, so a lost standard
 * output is reported once and later calls just return false. The describing functions build
 * strings and leave the printing to their callers.
 */
#include "cli.h"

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

#include "log_stamp.h"
#include "scenario.h"

namespace hosttool {

// Reads only the 16 identification bytes of the file. A file that cannot be opened, a short read
// or a missing ELF magic gives an empty string, so the loader's own reason stands unchanged.
std::string elfClassHint(const std::string &path) {
  unsigned char ident[EI_NIDENT] = {};
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {};
  const ssize_t got = read(descriptor, ident, sizeof ident);
  close(descriptor);
  if (got != static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  // The pointer size of this build tells its own class: 8 bytes mean ELFCLASS64. A plug-in of the
  // same class failed to load for another reason and gets no hint.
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

namespace {

bool resultsFailed = false;

}  // namespace

bool flushResults() {
  if (resultsFailed) return false;
  // ferror is asked as well because an earlier write may have failed and set the stream's error
  // flag, even though this flush has nothing left to write and succeeds.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  resultsFailed = true;
  complain(std::string("cannot write the results to standard output: ") + std::strerror(errno));
  requestStopAfterWriteFailure();
  return false;
}

void complain(const std::string &what) { std::fprintf(stderr, "msgsieve-host: %s\n", what.c_str()); }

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
  // realpath follows symbolic links and needs the file to exist; on failure errno gives the reason
  // shown after the path as given.
  if (realpath(path.c_str(), resolved) == nullptr) return path + " (" + std::strerror(errno) + ")";
  return resolved;
}

// What first and second mean depends on the kind. An allocation with first 64 and second 0 reads
// "allocate 64 bytes: failed", while a room query takes second as found or not.
std::string describeEvent(const standin::Event &event, const std::string &user) {
  const std::string text = scenario::escaped(event.text);
  const std::string first = std::to_string(event.first);
  const std::string second = std::to_string(event.second);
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

// What went wrong when the reading ended with status, or nothing when the
// capture ended cleanly.
std::string captureReadFailure(const capture::Reader &reader, capture::ReadStatus status,
                               const std::string &sourceName) {
  const std::string offset = std::to_string(reader.recordOffset());
  // recordOffset is where the current record starts, so this is how much of it was read: offset
  // 100 with 130 bytes read gives 30.
  const uint64_t present = reader.bytesRead() - reader.recordOffset();
  switch (status) {
    case capture::ReadStatus::record:
    case capture::ReadStatus::end:
      return {};
    case capture::ReadStatus::truncated:
      // Version 0 here means the file header itself was cut, so there is no record to name yet.
      if (reader.fileVersion() == 0) {
        return sourceName + ": the capture ends inside its " + std::to_string(capture_format::fileHeaderSize) +
               "-byte file header (only " + std::to_string(present) + " bytes are there)";
      }
      if (reader.grew()) {
        return sourceName + ": the record at byte offset " + offset +
               " is still being written (the capture grew while it was read, and " + std::to_string(present) +
               " of its bytes are there): the records before it are read";
      }
      // While fewer bytes than the head are there, only the head size is named; after that the
      // claimed payload counts too. With a head of 24 bytes and a claim of 100, 10 bytes present
      // read as "only 10 bytes of its 24" and 60 as "60 of its 124".
      return sourceName + ": the capture ends inside the record at byte offset " + offset + " (" +
             (present < reader.recordHeadSize()
                  ? "only " + std::to_string(present) + " bytes of its " + std::to_string(reader.recordHeadSize()) +
                        (reader.fileVersion() == 1 ? "-byte header" : "-byte prefix and header") + " are there"
                  : std::to_string(present) + " of its " +
                        std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) +
                        " bytes are there") +
             ")";
    case capture::ReadStatus::oversized:
      return sourceName + ": the record at byte offset " + offset + " claims a payload of " +
             std::to_string(reader.claimedLength()) + " bytes, more than the " +
             std::to_string(limits::maxCapturePayload) + " this host holds";
    case capture::ReadStatus::unsupported:
      if (reader.otherByteOrder()) {
        return sourceName + ": the capture was written on a host of another byte order, which msgsieve-host " +
               "does not read";
      }
      return sourceName + ": a version " + std::to_string(reader.fileVersion()) +
             " capture, which msgsieve-host does not read (it reads versions 1 and 2)";
    case capture::ReadStatus::notACapture:
      return sourceName + ": no capture: it opens with a capture's magic, but its byte-order word is neither " +
             "this host's nor the other's";
    case capture::ReadStatus::mixedVersions:
      return sourceName + ": a version 2 capture's file header at byte offset " + offset +
             ", after records of version 1: msgsieve-host reads the captures of a stream in one version";
    case capture::ReadStatus::outOfMemory:
      return sourceName + ": out of memory for the record at byte offset " + offset + " (" +
             std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) + " bytes)";
    case capture::ReadStatus::shrank:
      return sourceName + " shrank while it was read, at byte " + std::to_string(reader.shrankAt());
    case capture::ReadStatus::readError:
      // Uses the error number the reader kept, since errno may have changed after the failed read.
      return "cannot read " + sourceName + " at byte offset " + std::to_string(reader.bytesRead()) + ": " +
             std::strerror(reader.readErrorNumber());
  }
  return {};
}

}  // namespace hosttool
