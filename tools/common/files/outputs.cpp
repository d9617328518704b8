#include "outputs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include "complain.h"
#include "stop.h"

namespace hosttool {
namespace {

bool outputsMayReplace = false;

constexpr char replaceHint[] = ": the file exists, and an output replaces a file only with --force (-f)";

// Where a path leads when it is a symbolic link that names nothing yet: the
// link's target, followed link by link (relative targets from the link's
// own directory). Any other path is its own.
std::string danglingTarget(const std::string &path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) return current;
    std::string next(target, static_cast<size_t>(length));
    const size_t slash = current.rfind('/');
    if (next.front() != '/' && slash != std::string::npos) next.insert(0, current, 0, slash + 1);
    current = std::move(next);
  }
  return current;
}

// What makes two paths one file: the device and inode of the file, or, for
// one that does not exist yet, of the directory it will be made in and its
// name there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string nameInDirectory;  // empty when the file exists
  bool regular = false;         // a regular file; not a device such as /dev/null, a pipe or a terminal

  bool exists() const { return nameInDirectory.empty(); }
  // Writing to it would replace what it holds.
  bool overwritable() const { return regular || !exists(); }
  bool operator==(const FileIdentity &other) const {
    return device == other.device && inode == other.inode && nameInDirectory == other.nameInDirectory;
  }
};

// stream: the standard stream - stands for, or -1 when path is a file's name.
std::optional<FileIdentity> identify(const std::string &path, int stream) {
  struct stat status {};
  if (stream >= 0 ? fstat(stream, &status) == 0 : stat(path.c_str(), &status) == 0) {
    return FileIdentity{status.st_dev, status.st_ino, {}, S_ISREG(status.st_mode)};
  }
  if (stream >= 0 || errno != ENOENT) return std::nullopt;
  const std::string made = danglingTarget(path);
  const size_t slash = made.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : made.substr(0, slash);
  const std::string name = slash == std::string::npos ? made : made.substr(slash + 1);
  if (name.empty() || stat(directory.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, name, false};
}

int standardStream(const NamedPath &named, bool output) {
  if (!named.dashIsStandard || named.path != "-") return -1;
  return output ? STDOUT_FILENO : STDIN_FILENO;
}

std::string described(const NamedPath &named, bool output) {
  if (standardStream(named, output) < 0) return named.label + " " + named.path;
  return named.label + (output ? " (standard output)" : " (standard input)");
}

// A record's end in the file, not yet known to be written.
struct RecordEnd {
  uint64_t offset;
  bool message;
};

// An output file as a stream whose writes go to its descriptor: the first
// failure is reported where it happens, with its errno.
struct OutputCookie {
  int descriptor = -1;
  std::string name;
  bool regular = false;
  bool failed = false;
  uint64_t written = 0;        // bytes the system took
  uint64_t wholeEnd = 0;       // where the last record written whole ends
  uint64_t wholeMessages = 0;  // the messages among the records written whole
  bool marked = false;         // records were marked in it
  std::deque<RecordEnd> pending;

  void fail(const char *doing, int error) {
    if (failed) return;
    failed = true;
    complain(std::string("cannot ") + doing + " " + name + ": " + std::strerror(error));
    // A record cut short would read as a damaged capture: the file keeps
    // what it holds whole. Where it cannot be cut back, it is named so.
    if (regular && marked && written > wholeEnd && ftruncate(descriptor, static_cast<off_t>(wholeEnd)) != 0) {
      complain("cannot cut " + name + " back to its whole records: " + std::strerror(errno) +
               "; it ends inside a record");
    }
    pending.clear();
    requestStopAfterWriteFailure();
  }

  void settle() {
    while (!pending.empty() && pending.front().offset <= written) {
      wholeEnd = pending.front().offset;
      if (pending.front().message) ++wholeMessages;
      pending.pop_front();
    }
  }
};

// The open outputs' cookies, for the record marks.
std::vector<std::pair<std::FILE *, OutputCookie *>> &openCookies() {
  static std::vector<std::pair<std::FILE *, OutputCookie *>> cookies;
  return cookies;
}

OutputCookie *cookieOf(std::FILE *file) {
  for (const auto &[stream, cookie] : openCookies()) {
    if (stream == file) return cookie;
  }
  return nullptr;
}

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
    output->written += static_cast<uint64_t>(written);
    output->settle();
  }
  // Fewer bytes than asked sets the stream's error flag.
  return static_cast<ssize_t>(done);
}

int closeOutputCookie(void *cookie) {
  auto *output = static_cast<OutputCookie *>(cookie);
  const bool closed = close(output->descriptor) == 0;
  if (!closed) output->fail("close", errno);
  const bool good = !output->failed;
  auto &cookies = openCookies();
  cookies.erase(
      std::remove_if(cookies.begin(), cookies.end(), [output](const auto &one) { return one.second == output; }),
      cookies.end());
  delete output;
  return good ? 0 : EOF;
}

File streamOn(int descriptor, const std::string &name, bool regular) {
  auto *cookie = new OutputCookie{};
  cookie->descriptor = descriptor;
  cookie->name = name;
  cookie->regular = regular;
  cookie_io_functions_t functions{};
  functions.write = writeToOutput;
  functions.close = closeOutputCookie;
  std::FILE *file = fopencookie(cookie, "w", functions);
  if (file == nullptr) {
    complain("cannot write " + name + ": " + std::strerror(errno));
    close(descriptor);
    delete cookie;
    return File();
  }
  openCookies().emplace_back(file, cookie);
  // Large writes: a log line or a record is copied, not written, until the buffer is full.
  std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 16U);
  return File(file);
}

}  // namespace

void setOutputsMayReplace(bool mayReplace) { outputsMayReplace = mayReplace; }

bool checkOutputsApart(const std::vector<NamedPath> &inputs, const std::vector<NamedPath> &outputs) {
  struct Known {
    std::string name;  // as the refusal names it
    FileIdentity identity;
    bool output;
  };
  std::vector<Known> known;
  for (const NamedPath &input : inputs) {
    if (const auto identity = identify(input.path, standardStream(input, false))) {
      known.push_back({described(input, false), *identity, false});
    }
  }
  for (const NamedPath &output : outputs) {
    const int stream = standardStream(output, true);
    const bool tools = output.kind != OutputKind::plugins;
    if (tools && stream >= 0 && output.kind == OutputKind::capture && isatty(stream) != 0) {
      complain(output.label +
               " -: a capture is binary, and standard output is a terminal; write it to a file or a pipe");
      return false;
    }
    const auto identity = identify(output.path, stream);
    // One that cannot be opened is named when it is. Writing to a device
    // such as /dev/null destroys nothing, but two outputs on standard
    // output would run together whatever it is.
    if (!identity || (!identity->overwritable() && stream < 0)) continue;
    for (const Known &other : known) {
      if (other.identity == *identity && (identity->overwritable() || other.output)) {
        complain(described(output, true) + " and " + other.name +
                 " are the same file: an output must not overwrite an input or another output");
        return false;
      }
    }
    known.push_back({described(output, true), *identity, true});
  }
  // Then, once no output is an input, those that would replace a file.
  // Standard output sent to a file by the shell replaces nothing of ours.
  for (const NamedPath &output : outputs) {
    if (outputsMayReplace || output.kind == OutputKind::plugins || standardStream(output, true) >= 0) continue;
    const auto identity = identify(output.path, -1);
    if (identity && identity->regular) {
      complain(output.label + " " + output.path + replaceHint);
      return false;
    }
  }
  return true;
}

File openOutput(const std::string &path, OutputKind kind) {
  if (path == "-") {
    if (kind != OutputKind::capture && kind != OutputKind::page) return File(stdout);
    if (kind == OutputKind::capture && isatty(STDOUT_FILENO) != 0) {
      complain("a capture is binary, and standard output is a terminal; write it to a file or a pipe");
      return File();
    }
    // The capture (or the page) takes standard output; what the command
    // prints goes to standard error instead, so that the two do not mix.
    std::fflush(stdout);
    const int descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (descriptor < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      complain(std::string(kind == OutputKind::page ? "cannot write the page" : "cannot write the capture") +
               " to standard output: " + std::strerror(errno));
      if (descriptor >= 0) close(descriptor);
      return File();
    }
    return streamOn(descriptor, "standard output", false);
  }
  struct stat status {};
  const bool exists = stat(path.c_str(), &status) == 0;
  int flags = O_WRONLY | O_CLOEXEC;
  if (!exists) {
    flags |= O_CREAT | O_EXCL;
  } else if (S_ISREG(status.st_mode)) {
    if (!outputsMayReplace) {
      complain(path + replaceHint);
      return File();
    }
    flags |= O_TRUNC;
  }
  // Logs and captures hold what users sent: for the owner's eyes alone, as
  // the host's own log is.
  const mode_t mode = kind == OutputKind::document ? 0666 : 0600;
  const int descriptor = open(exists ? path.c_str() : danglingTarget(path).c_str(), flags, mode);
  if (descriptor < 0) {
    complain(errno == EEXIST ? path + replaceHint : "cannot write " + path + ": " + std::strerror(errno));
    return File();
  }
  return streamOn(descriptor, path, !exists || S_ISREG(status.st_mode));
}

void markRecordEnd(std::FILE *output, bool message) {
  OutputCookie *cookie = cookieOf(output);
  if (cookie == nullptr || cookie->failed) return;
  cookie->marked = true;
  cookie->pending.push_back({cookie->written + __fpending(output), message});
  cookie->settle();
}

bool closeOutput(File &file, uint64_t *messagesWritten) {
  if (messagesWritten != nullptr) *messagesWritten = 0;
  if (!file) return true;
  const bool flushed = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
  OutputCookie *cookie = cookieOf(file.get());
  if (cookie == nullptr) {
    (void)file.release();  // a standard stream, which stays open
    return flushed;
  }
  const uint64_t whole = cookie->wholeMessages;
  const bool told = cookie->failed && cookie->marked && cookie->regular;
  const std::string name = cookie->name;
  const bool closed = std::fclose(file.release()) == 0;
  if (told) complain(name + " holds the first " + std::to_string(whole) + (whole == 1 ? " message" : " messages"));
  if (messagesWritten != nullptr) *messagesWritten = whole;
  return flushed && closed;
}

namespace {

bool resultsFailed = false;

}  // namespace

bool flushResults() {
  if (resultsFailed) return false;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  resultsFailed = true;
  complain(std::string("cannot write the results to standard output: ") + std::strerror(errno));
  requestStopAfterWriteFailure();
  return false;
}

uint64_t regularFileSize(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace hosttool
