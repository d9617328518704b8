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

#include "scenario.h"

namespace hosttool {
namespace {

// What makes two paths one file: the device and inode of the file, or, for
// one that does not exist yet, of its directory and its name there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string nameInDirectory;  // empty when the file exists
  bool overwritable = true;     // a regular file, or one still to be made; not a device such as /dev/null

  bool operator==(const FileIdentity &other) const {
    return device == other.device && inode == other.inode && nameInDirectory == other.nameInDirectory;
  }
};

std::optional<FileIdentity> identify(const std::string &path) {
  struct stat status {};
  if (path == "-" ? fstat(STDIN_FILENO, &status) == 0 : stat(path.c_str(), &status) == 0) {
    return FileIdentity{status.st_dev, status.st_ino, {}, S_ISREG(status.st_mode)};
  }
  if (path == "-" || errno != ENOENT) return std::nullopt;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || stat(directory.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, name, true};
}

std::string described(const NamedPath &named) {
  return named.path == "-" ? named.label + " (standard input)" : named.label + " " + named.path;
}

}  // namespace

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

namespace {

// An output file as a stream whose writes go to its descriptor: the first
// failure is reported where it happens, with its errno.
struct OutputCookie {
  int descriptor = -1;
  std::string name;
  bool failed = false;

  void fail(const char *doing, int error) {
    if (failed) return;
    failed = true;
    complain(std::string("cannot ") + doing + " " + name + ": " + std::strerror(error));
    requestStopAfterWriteFailure();
  }
};

ssize_t writeToOutput(void *cookie, const char *data, size_t size) {
  auto *output = static_cast<OutputCookie *>(cookie);
  size_t done = 0;
  while (!output->failed && done < size) {
    const ssize_t written = write(output->descriptor, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      output->fail("write", written < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<size_t>(written);
  }
  // Fewer bytes than asked sets the stream's error flag.
  return static_cast<ssize_t>(done);
}

int closeOutputCookie(void *cookie) {
  auto *output = static_cast<OutputCookie *>(cookie);
  const bool closed = close(output->descriptor) == 0;
  if (!closed) output->fail("close", errno);
  const bool good = !output->failed;
  delete output;
  return good ? 0 : EOF;
}

bool resultsFailed = false;

}  // namespace

File openOutput(const std::string &path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    complain("cannot write " + path + ": " + std::strerror(errno));
    return File();
  }
  auto *cookie = new OutputCookie{descriptor, path, false};
  cookie_io_functions_t functions{};
  functions.write = writeToOutput;
  functions.close = closeOutputCookie;
  std::FILE *file = fopencookie(cookie, "w", functions);
  if (file == nullptr) {
    complain("cannot write " + path + ": " + std::strerror(errno));
    close(descriptor);
    delete cookie;
    return File();
  }
  // Large writes: a log line or a record is copied, not written, until the buffer is full.
  std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 16U);
  return File(file);
}

bool closeOutput(File &file) {
  if (!file) return true;
  const bool flushed = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
  const bool closed = std::fclose(file.release()) == 0;
  return flushed && closed;
}

bool flushResults() {
  if (resultsFailed) return false;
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
    logFile = openOutput(options.logPath);
    if (!logFile) return false;
    standin::setLogFile(logFile.get());
  }
  return true;
}

bool checkOutputsApart(const std::vector<NamedPath> &inputs, const std::vector<NamedPath> &outputs) {
  std::vector<std::pair<const NamedPath *, FileIdentity>> known;
  for (const NamedPath &input : inputs) {
    if (const auto identity = identify(input.path)) known.emplace_back(&input, *identity);
  }
  for (const NamedPath &output : outputs) {
    const auto identity = identify(output.path);
    // One that cannot be opened is named when it is; writing to a device
    // such as /dev/null destroys nothing.
    if (!identity || !identity->overwritable) continue;
    for (const auto &[other, otherIdentity] : known) {
      if (otherIdentity == *identity) {
        complain(described(output) + " and " + described(*other) +
                 " are the same file: an output must not overwrite an input or another output");
        return false;
      }
    }
    known.emplace_back(&output, *identity);
  }
  return true;
}

std::string describePluginFile(const std::string &path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path + " (" + std::strerror(errno) + ")";
  return resolved;
}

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
  const uint64_t present = reader.bytesRead() - reader.recordOffset();
  switch (status) {
    case capture::ReadStatus::record:
    case capture::ReadStatus::end:
      return {};
    case capture::ReadStatus::truncated:
      if (reader.fileVersion() == 0) {
        return sourceName + ": the capture ends inside its " + std::to_string(capture_format::fileHeaderSize) +
               "-byte file header (only " + std::to_string(present) + " bytes are there)";
      }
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
    case capture::ReadStatus::outOfMemory:
      return sourceName + ": out of memory for the record at byte offset " + offset + " (" +
             std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) + " bytes)";
    case capture::ReadStatus::shrank:
      return sourceName + " shrank while it was read, at byte " + std::to_string(reader.shrankAt());
    case capture::ReadStatus::readError:
      return "cannot read " + sourceName + " at byte offset " + std::to_string(reader.bytesRead()) + ": " +
             std::strerror(reader.readErrorNumber());
  }
  return {};
}

}  // namespace hosttool
