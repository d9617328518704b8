#include "ring_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "host_abi.h"
#include "log_lines.h"
#include "paths.h"

namespace {

// A file's status, from the kernel's own stat calls: libc's stat functions
// are bound to symbol versions newer than the recorder may need, and their
// 32-bit form fails on large inode numbers. libc's types are the kernel's
// here as long as time_t keeps its size in the i386 build.
#if defined(__i386__)
using KernelStat = struct stat64;
constexpr long fileStatusCall = SYS_fstat64;
constexpr long linkStatusCall = SYS_lstat64;
static_assert(sizeof(KernelStat) == 96, "the kernel's stat64 of i386");
#else
using KernelStat = struct stat;
constexpr long fileStatusCall = SYS_fstat;
constexpr long linkStatusCall = SYS_lstat;
static_assert(sizeof(KernelStat) == 144, "the kernel's stat of x86_64");
#endif

FileIdentity identityOf(const KernelStat &status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      static_cast<uint64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec),
                      static_cast<int64_t>(status.st_mtim.tv_nsec)};
}

// What the name stands for now, without following a link; false with errno
// set when it cannot be told (ENOENT: the name is free).
bool identityOfName(const char *name, FileIdentity &identity) {
  KernelStat status{};
  if (syscall(linkStatusCall, name, &status) != 0) {
    return false;
  }
  identity = identityOf(status);
  return true;
}

bool sameFile(const FileIdentity &one, const FileIdentity &other) {
  return one.device == other.device && one.inode == other.inode && one.size == other.size &&
         one.modifiedSeconds == other.modifiedSeconds && one.modifiedNanoseconds == other.modifiedNanoseconds;
}

// Whether name is the ring's base name, a dot and a number.
bool isRingFileName(const char *name, const char *base, size_t baseLength) {
  if (std::strncmp(name, base, baseLength) != 0 || name[baseLength] != '.' || name[baseLength + 1] == '\0') {
    return false;
  }
  for (const char *at = name + baseLength + 1; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return false;
    }
  }
  return true;
}

// The oldest file beyond the ring's size goes, provided the name still
// stands for the file the recorder closed: a file of anyone else's under
// that name stays, and the recording stops. False, with one line, when the
// recording has stopped; removed says whether a file went.
bool removeOldest(RingFiles &files, const FullFile &full, uint64_t next, bool &removed) {
  removed = false;
  if (next < files.size) {
    return true;
  }
  nameFile(files, next - files.size, files.oldName);
  FileIdentity found{};
  if (identityOfName(files.oldName, found)) {
    if (!sameFile(found, files.identities[next % files.size])) {
      FormattedLogMessage(nullptr, logTag,
                          "recording stopped: %s reached its limit of %u MiB; %llu %s, %llu bytes; %s is not a file "
                          "of this recording, and the ring never removes another",
                          full.name, static_cast<unsigned>(full.limitMib), asLong(full.messages),
                          messagesWord(full.messages), asLong(full.bytes), files.oldName);
      return false;
    }
    removed = unlink(files.oldName) == 0;
  }
  if (!removed && errno != ENOENT) {
    const int error = errno;
    char text[errorTextSize];
    FormattedLogMessage(nullptr, logTag,
                        "recording stopped: %s reached its limit of %u MiB; %llu %s, %llu bytes; cannot remove %s: %s",
                        full.name, static_cast<unsigned>(full.limitMib), asLong(full.messages),
                        messagesWord(full.messages), asLong(full.bytes), files.oldName, errorText(error, text));
    return false;
  }
  return true;
}

}  // namespace

int createCapture(const char *name) { return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0600); }

void nameFile(const RingFiles &files, uint64_t number, char *name) {
  const size_t length = std::strlen(files.capturePath);
  std::memmove(name, files.capturePath, length + 1);
  if (number == 0) {
    return;
  }
  char digits[numberSuffixSize];
  size_t count = 0;
  for (; number != 0; number /= 10) {
    digits[count++] = static_cast<char>('0' + number % 10);
  }
  name[length] = '.';
  for (size_t index = 0; index < count; ++index) {
    name[length + 1 + index] = digits[count - 1 - index];
  }
  name[length + 1 + count] = '\0';
}

bool identifyClosingFile(int descriptor, FileIdentity &identity) {
  KernelStat status{};
  if (syscall(fileStatusCall, descriptor, &status) != 0) {
    return false;
  }
  identity = identityOf(status);
  return true;
}

// A file of an earlier ring under the same name would sort among this one's
// and be taken for part of it, or stop it part-way: the ring starts only
// where there is none. The folder is read once, at start-up, with the
// kernel's getdents64: libc's opendir would take memory from the heap.
bool findEarlierRingFile(const RingFiles &files, char *found, unsigned char *scratch, size_t scratchSize) {
  const char *path = files.capturePath;
  const size_t directoryBytes = directoryLength(path);
  const char *base = path + directoryBytes;
  if (directoryBytes == 0) {
    std::memmove(found, dotSlash, sizeof dotSlash);
  } else {
    std::memmove(found, path, directoryBytes);
    found[directoryBytes] = '\0';
  }
  const int directory = open(found, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return false;  // creating the file will say what is wrong
  }
  // What getdents64 fills: a record per entry, its name at nameOffset.
  constexpr size_t lengthOffset = 16;
  constexpr size_t nameOffset = 19;
  const size_t baseLength = std::strlen(base);
  bool earlier = false;
  for (;;) {
    const long filled = syscall(SYS_getdents64, directory, scratch, scratchSize);
    if (filled <= 0) {
      break;
    }
    for (size_t at = 0; at + nameOffset < static_cast<size_t>(filled);) {
      uint16_t length = 0;
      std::memcpy(&length, scratch + at + lengthOffset, sizeof length);
      const char *name = reinterpret_cast<const char *>(scratch + at + nameOffset);
      if (length == 0) {
        break;
      }
      if (isRingFileName(name, base, baseLength) && std::strlen(name) - baseLength <= numberSuffixSize) {
        std::memmove(found, path, directoryBytes);
        std::memmove(found + directoryBytes, name, std::strlen(name) + 1);
        earlier = true;
        break;
      }
      at += length;
    }
    if (earlier) {
      break;
    }
  }
  (void)close(directory);
  return earlier;
}

int openNextFile(RingFiles &files, const FullFile &full) {
  const uint64_t next = files.fileNumber + 1;
  bool removed = false;
  if (!removeOldest(files, full, next, removed)) {
    return -1;
  }
  const auto limit = static_cast<unsigned>(full.limitMib);
  const unsigned long long messages = asLong(full.messages);
  const char *messagesText = messagesWord(full.messages);
  const unsigned long long bytes = asLong(full.bytes);
  nameFile(files, next, files.nextName);
  const int descriptor = createCapture(files.nextName);
  if (descriptor < 0) {
    const int error = errno;
    if (error == EEXIST) {
      FormattedLogMessage(nullptr, logTag,
                          "recording stopped: %s reached its limit of %u MiB; %llu %s, %llu bytes; %s exists "
                          "already, and a capture never overwrites",
                          full.name, limit, messages, messagesText, bytes, files.nextName);
    } else {
      char text[errorTextSize];
      FormattedLogMessage(nullptr, logTag,
                          "recording stopped: %s reached its limit of %u MiB; %llu %s, %llu bytes; cannot create %s: "
                          "%s",
                          full.name, limit, messages, messagesText, bytes, files.nextName, errorText(error, text));
    }
    return -1;
  }
  if (removed) {
    FormattedLogMessage(nullptr, logTag,
                        "recording goes on in %s: %s reached its limit of %u MiB; %llu %s, %llu bytes; %s removed",
                        files.nextName, full.name, limit, messages, messagesText, bytes, files.oldName);
  } else {
    FormattedLogMessage(nullptr, logTag, "recording goes on in %s: %s reached its limit of %u MiB; %llu %s, %llu bytes",
                        files.nextName, full.name, limit, messages, messagesText, bytes);
  }
  char *finished = files.fileName;
  files.fileName = files.nextName;
  files.nextName = finished;
  files.fileNumber = next;
  return descriptor;
}
