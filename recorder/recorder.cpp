// msgsieve-record: a plug-in that the host loads in place of the screening
// plug-in. It loads that plug-in, hands it every message and returns its
// verdict unchanged; after the verdict it writes the message, with its time,
// sender, room and verdict, to a capture file of format version 2.
//
// With `recordfiles N` it keeps a ring of N captures: when one reaches the
// limit it is closed and the next begun, FILE, FILE.1, FILE.2 and so on, and
// the oldest beyond N is removed. The numbers only grow, so a name is never
// used twice in a run and the higher number is always the newer file.
//
// Recording must never change a verdict or bring the host down: whatever
// goes wrong with the file stops the recording with one log line, and the
// screening goes on. Like the screening plug-in, the recorder keeps no global
// state and uses no heap but the one block it gets from the host.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "capture_format.h"
#include "extended_info.h"
#include "host_abi.h"
#include "payload.h"
#include "record_time.h"
#include "records.h"

// The loader's functions moved into libc under new symbol versions
// (GLIBC_2.34), and a symbol bound to those would not load on the older
// distributions a host may still run on. Each is bound to the version it
// first had, which every libc since provides, so the recorder needs nothing
// newer than the screening plug-in does.
#if defined(__x86_64__)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
__asm__(".symver dladdr,dladdr@GLIBC_2.2.5");
__asm__(".symver dlerror,dlerror@GLIBC_2.2.5");
__asm__(".symver dlvsym,dlvsym@GLIBC_2.2.5");
#elif defined(__i386__)
__asm__(".symver dlopen,dlopen@GLIBC_2.1");
__asm__(".symver dlsym,dlsym@GLIBC_2.0");
__asm__(".symver dlclose,dlclose@GLIBC_2.0");
__asm__(".symver dladdr,dladdr@GLIBC_2.0");
__asm__(".symver dlerror,dlerror@GLIBC_2.0");
__asm__(".symver dlvsym,dlvsym@GLIBC_2.1");
#else
#error "bind the loader's functions to their oldest symbol versions on this architecture"
#endif

#define MSGSIEVE_EXPORT extern "C" __attribute__((visibility("default")))

// How the recorder reads the time of day: libc's gettimeofday, or the
// kernel's own in the vDSO, which takes the same arguments.
using TimeOfDayFn = int (*)(timeval *, void *);

// The kernel's 64-bit time, as its clock_gettime64 fills it in the i386
// build, whatever size libc's time_t has there.
struct KernelTimespec {
  int64_t seconds;
  int64_t nanoseconds;
};
using Clock64Fn = int (*)(clockid_t, KernelTimespec *);

// Which file a name stood for when the recorder created it.
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
};

// The recorder's whole state, at the start of its block. The block goes on
// with the handed-on parameter vector, the paths, the ring's identities and
// the write buffer.
struct PluginStorage {
  void *library;  // the screening plug-in, from dlopen; null when there is none
  HandleMessageFn screen;
  ShutdownServerPluginFn shutdownScreening;
  PluginStorage *screeningStorage;  // what the screening plug-in returned; opaque here
  const char *capturePath;          // in this block, the ring's first name; null when nothing is recorded
  char *fileName;                   // in this block: the file being written
  char *nextName;                   // in this block: where the next file's name is made
  char *oldName;                    // in this block: where the name of the file to remove is made
  FileIdentity *ring;               // in this block: one per file of the ring, by number modulo ringSize
  unsigned char *buffer;            // in this block; null when nothing is recorded
  uint32_t buffered;                // bytes waiting in the buffer
  int descriptor;                   // the capture file; -1 when not recording
  uint64_t fileSize;                // bytes written to the file plus those buffered
  uint64_t written;                 // bytes write(2) took
  uint64_t limitBytes;
  uint64_t messages;         // records taken whole into the buffer
  uint64_t messagesWritten;  // records wholly in the file at the last write that did not fail
  uint64_t writtenEnd;       // where the last of those ends in the file
  uint64_t pieceEnd;         // where the record being copied in pieces will end
  uint64_t spanEnd;          // where the record that went on past the last write ends
  uint64_t fileNumber;       // 0 for the ring's first file, N for FILE.N
  uint64_t unscreened;       // messages passed on without a screening plug-in
  uint32_t limitMib;
  uint32_t ringSize;
  // Where the clock is read into for each record. It lives here rather than
  // on the stack so that the path every message takes holds no array that
  // the stack protector would have to guard.
  timeval now;
  KernelTimespec now64;
  TimeOfDayFn timeOfDay;
  Clock64Fn clock64;  // the vDSO's 64-bit clock, when the i386 build found one; else null
  void *vdso;         // from dlopen when a clock is the vDSO's; else null
};

namespace {

constexpr char logTag[] = "msgsieve-record";
// A recorder that screens nothing says so as a plug-in that cannot start does.
constexpr char disasterTag[] = "DISASTER: ";
constexpr char screeningPluginName[] = "msgsieve.so";

constexpr char recordKeyword[] = "record";
constexpr char recordLimitKeyword[] = "recordlimit";
constexpr char recordFilesKeyword[] = "recordfiles";
constexpr char pluginKeyword[] = "plugin";

constexpr uint32_t defaultLimitMib = 1024;
constexpr uint64_t bytesPerMib = uint64_t{1} << 20U;
constexpr uint64_t largestLimitMib = UINT32_MAX;
// The ring's identities live in the block, 16 bytes a file.
constexpr uint64_t largestRingSize = 10000;
// A file's number after its name's dot: at most 20 digits.
constexpr size_t numberSuffixSize = 1 + 20;

// Large enough that a write(2) costs little per record, small enough that
// the buffer stays in a core's own cache from one write to the next.
constexpr uint32_t bufferSize = 256U * 1024U;
constexpr size_t bufferAlignment = 64;

constexpr size_t errorTextSize = 128;

// Keywords are matched whole, ASCII case folded: "Record" is "record", but
// "recordfile" is a keyword of the screening plug-in's (which will say so).
bool isKeyword(const char *text, const char *keyword) {
  size_t index = 0;
  for (; text[index] != '\0' && keyword[index] != '\0'; ++index) {
    char character = text[index];
    if (character >= 'A' && character <= 'Z') {
      character = static_cast<char>(character - 'A' + 'a');
    }
    if (character != keyword[index]) {
      return false;
    }
  }
  return text[index] == '\0' && keyword[index] == '\0';
}

// A count: decimal digits only, from 1 to largest; 0 otherwise.
uint32_t parseCount(const char *text, uint64_t largest) {
  uint64_t value = 0;
  size_t index = 0;
  for (; text[index] >= '0' && text[index] <= '9'; ++index) {
    value = value * 10 + static_cast<uint64_t>(text[index] - '0');
    if (value > largest) {
      return 0;
    }
  }
  return index > 0 && text[index] == '\0' ? static_cast<uint32_t>(value) : 0;
}

// What the start-up pairs ask of the recorder itself, and how many strings
// go on to the screening plug-in (its vector's first string included).
struct StartupRequest {
  const char *capturePath = nullptr;
  const char *pluginPath = nullptr;
  const char *badLimit = nullptr;     // a recordlimit value that is no limit
  const char *badRingSize = nullptr;  // a recordfiles value that is no count
  uint32_t limitMib = defaultLimitMib;
  uint32_t ringSize = 1;
  int32_t handedOn = 0;
};

// The recorder's own pairs are taken out; every other string keeps its place.
// A pair with a null string, and a keyword without a value at the end, go on
// unread, for the screening plug-in to judge as it judges them.
bool isOwnPair(char **argv, int32_t argc, int32_t index) {
  return index + 1 < argc && argv[index] != nullptr && argv[index + 1] != nullptr &&
         (isKeyword(argv[index], recordKeyword) || isKeyword(argv[index], recordLimitKeyword) ||
          isKeyword(argv[index], recordFilesKeyword) || isKeyword(argv[index], pluginKeyword));
}

StartupRequest readStartupPairs(int32_t argc, char **argv) {
  StartupRequest request;
  if (argv == nullptr || argc <= 0) {
    return request;
  }
  request.handedOn = 1;
  int32_t index = 1;
  for (; index + 1 < argc; index += 2) {
    if (!isOwnPair(argv, argc, index)) {
      request.handedOn += 2;
      continue;
    }
    const char *keyword = argv[index];
    const char *value = argv[index + 1];
    if (isKeyword(keyword, recordKeyword)) {
      request.capturePath = value;
    } else if (isKeyword(keyword, pluginKeyword)) {
      request.pluginPath = value;
    } else if (isKeyword(keyword, recordFilesKeyword)) {
      const uint32_t files = parseCount(value, largestRingSize);
      request.ringSize = files != 0 ? files : request.ringSize;
      request.badRingSize = files != 0 ? nullptr : value;
    } else if (const uint32_t limit = parseCount(value, largestLimitMib); limit != 0) {
      request.limitMib = limit;
      request.badLimit = nullptr;
    } else {
      request.badLimit = value;
    }
  }
  if (index < argc) {
    ++request.handedOn;
  }
  return request;
}

// The vector the screening plug-in gets: the host's first string, then every
// string that is not the recorder's own, in order, then a null.
void copyHandedOnStrings(int32_t argc, char **argv, char **handedOn) {
  size_t next = 0;
  handedOn[next++] = argv[0];
  int32_t index = 1;
  for (; index + 1 < argc; index += 2) {
    if (!isOwnPair(argv, argc, index)) {
      handedOn[next++] = argv[index];
      handedOn[next++] = argv[index + 1];
    }
  }
  if (index < argc) {
    handedOn[next++] = argv[index];
  }
  handedOn[next] = nullptr;
}

// Any function of the recorder's own, for dladdr to find the file it came from.
void locateRecorder() {}

// The directory part of a path, with its slash, as a length: 4 for
// "lib/x.so", 0 for a bare name, which stands for dotSlash.
constexpr char dotSlash[] = "./";

size_t directoryLength(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Where each part of the block lies. The three file names each have room
// for the capture's name and a number after it.
struct BlockLayout {
  size_t handedOnOffset;  // char *[handedOn + 1]
  size_t pluginPathOffset;
  size_t capturePathOffset;
  size_t nameSize;
  size_t fileNameOffset;
  size_t nextNameOffset;
  size_t oldNameOffset;
  size_t ringOffset;  // FileIdentity[ringSize]
  size_t bufferOffset;
  size_t size;
};

size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

BlockLayout layOutBlock(const StartupRequest &request, size_t pluginPathLength, bool withBuffer) {
  BlockLayout layout{};
  layout.handedOnOffset = alignUp(sizeof(PluginStorage), alignof(char *));
  layout.pluginPathOffset = layout.handedOnOffset + sizeof(char *) * (static_cast<size_t>(request.handedOn) + 1);
  layout.capturePathOffset = layout.pluginPathOffset + pluginPathLength + 1;
  size_t end = layout.capturePathOffset;
  if (withBuffer) {
    const size_t pathLength = std::strlen(request.capturePath);
    end += pathLength + 1;
    layout.nameSize = pathLength + numberSuffixSize + 1;
    layout.fileNameOffset = end;
    layout.nextNameOffset = layout.fileNameOffset + layout.nameSize;
    layout.oldNameOffset = layout.nextNameOffset + layout.nameSize;
    layout.ringOffset = alignUp(layout.oldNameOffset + layout.nameSize, alignof(FileIdentity));
    end = layout.ringOffset + sizeof(FileIdentity) * request.ringSize;
    layout.bufferOffset = alignUp(end, bufferAlignment);
    end = layout.bufferOffset + bufferSize;
  }
  layout.size = end;
  return layout;
}

// The block from the host, sized for the request; null when it has no memory.
void *allocateBlock(const BlockLayout &layout) {
  if (layout.size > static_cast<size_t>(INT32_MAX)) {
    return nullptr;
  }
  return NewPtrClear(static_cast<int32_t>(layout.size));
}

template <typename T>
void putField(unsigned char *prefix, uint32_t offset, T value) {
  std::memcpy(prefix + offset, &value, sizeof value);
}

const char *errorText(int error, char (&text)[errorTextSize]) { return strerror_r(error, text, sizeof text); }

unsigned long long asLong(uint64_t value) { return static_cast<unsigned long long>(value); }

// How many records lie whole in the first fileBytes bytes of the file, after
// a write that failed part-way through the buffer that starts at file offset
// base. The count goes on from the last write that did not fail: a record
// that began before the buffer is the one that was being copied in pieces at
// that write, and each later one's length is read from the buffer.
uint64_t recordsInFile(const PluginStorage *storage, uint64_t base, uint64_t fileBytes) {
  uint64_t count = storage->messagesWritten;
  uint64_t at = storage->writtenEnd;
  for (;;) {
    uint64_t end = 0;
    if (at < base) {
      end = storage->spanEnd;
    } else {
      const uint64_t inBuffer = at - base;
      constexpr uint32_t lengthOffset = capture_format::recordPrefixSize + 4;
      if (inBuffer + lengthOffset + sizeof(uint32_t) > storage->buffered) {
        break;
      }
      uint32_t length = 0;
      std::memcpy(&length, storage->buffer + inBuffer + lengthOffset, sizeof length);
      end = at + capture_format::recordPrefixSize + messageHeaderSize + length;
    }
    if (end > fileBytes) {
      break;
    }
    ++count;
    at = end;
  }
  return count;
}

// Logs the failure that ended the recording, once the file is closed; the
// messages go on being screened. records is what the file holds whole.
void reportWriteFailure(PluginStorage *storage, int error, uint64_t records) {
  storage->descriptor = -1;
  storage->buffered = 0;
  char text[errorTextSize];
  FormattedLogMessage(nullptr, logTag, "recording stopped: cannot write %s: %s; %llu messages, %llu bytes written",
                      storage->fileName, errorText(error, text), asLong(records), asLong(storage->written));
}

// Writes the buffer out; on failure the recording ends.
bool writeBuffer(PluginStorage *storage) {
  const uint64_t base = storage->written;
  uint32_t done = 0;
  while (done < storage->buffered) {
    const ssize_t count = write(storage->descriptor, storage->buffer + done, storage->buffered - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      const int error = count < 0 ? errno : ENOSPC;
      (void)close(storage->descriptor);
      reportWriteFailure(storage, error, recordsInFile(storage, base, storage->written));
      return false;
    }
    done += static_cast<uint32_t>(count);
    storage->written += static_cast<uint64_t>(count);
  }
  storage->buffered = 0;
  storage->messagesWritten = storage->messages;
  storage->writtenEnd = storage->fileSize;
  storage->spanEnd = storage->pieceEnd;
  return true;
}

// Writes what is buffered and closes the file; false, with one log line,
// when that fails.
bool closeFile(PluginStorage *storage) {
  if (!writeBuffer(storage)) {
    return false;
  }
  if (close(storage->descriptor) != 0) {
    reportWriteFailure(storage, errno, storage->messagesWritten);
    return false;
  }
  storage->descriptor = -1;
  return true;
}

// Why a recording that nothing went wrong with ends.
enum class Ending : uint8_t { limitReached, shutDown };

// Writes what is buffered and closes the file, with one log line.
void endRecording(PluginStorage *storage, Ending ending) {
  if (!closeFile(storage)) {
    return;
  }
  if (ending == Ending::limitReached) {
    FormattedLogMessage(nullptr, logTag, "recording stopped: %s reached its limit of %u MiB; %llu messages, %llu bytes",
                        storage->fileName, static_cast<unsigned>(storage->limitMib), asLong(storage->messages),
                        asLong(storage->written));
  } else {
    FormattedLogMessage(nullptr, logTag, "recording stopped at shut-down: %s; %llu messages, %llu bytes",
                        storage->fileName, asLong(storage->messages), asLong(storage->written));
  }
}

// Copies count bytes into the buffer, writing it out whenever it fills. The
// password characters of an extended-info message, which finder walks to in
// message order, are stored as '*'. False once the recording has ended.
bool appendBytes(PluginStorage *storage, const unsigned char *bytes, uint64_t count, PasswordFinder *finder) {
  MaskedRange range{};
  bool pending = finder != nullptr && findNextPassword(*finder, range);
  uint64_t offset = 0;
  while (offset < count) {
    if (storage->buffered == bufferSize && !writeBuffer(storage)) {
      return false;
    }
    const uint64_t room = bufferSize - storage->buffered;
    const uint64_t piece = count - offset < room ? count - offset : room;
    unsigned char *at = storage->buffer + storage->buffered;
    std::memmove(at, bytes + offset, static_cast<size_t>(piece));
    const uint64_t pieceEnd = offset + piece;
    while (pending && range.begin < pieceEnd) {
      const uint64_t first = range.begin > offset ? range.begin : offset;
      const uint64_t last = range.end < pieceEnd ? range.end : pieceEnd;
      std::memset(at + (first - offset), '*', static_cast<size_t>(last - first));
      if (range.end > pieceEnd) {
        break;  // the password goes on in the next piece
      }
      pending = findNextPassword(*finder, range);
    }
    storage->buffered += static_cast<uint32_t>(piece);
    offset = pieceEnd;
  }
  return true;
}

// Reading the clock is a large share of what a record costs. In the i386
// build, libc's gettimeofday goes through two wrappers of its own (to its
// 64-bit clock_gettime and back) before it reaches the kernel's code in the
// vDSO, and costs a third more than the vDSO's own functions, which the
// recorder therefore calls directly when the loader has the vDSO mapped.
// Their 32-bit gettimeofday runs out in January 2038, so the vDSO's 64-bit
// clock_gettime64 comes first, where the kernel has one (Linux 5.1 and
// later); gettimeofday is the fallback on older kernels, and libc's where
// there is no vDSO. Both fill the kernel's own types, whatever libc's
// time_t is in this build. The x86_64 libc binds gettimeofday to the vDSO
// itself, and its time is 64-bit there.
#if defined(__i386__)
constexpr char vdsoName[] = "linux-gate.so.1";
constexpr char vdsoClock64[] = "__vdso_clock_gettime64";
constexpr char vdsoTimeOfDay[] = "__vdso_gettimeofday";
constexpr char vdsoVersion[] = "LINUX_2.6";
static_assert(sizeof(timeval) == 2 * sizeof(long), "the vDSO fills a timeval of two longs");
#endif

void chooseClock(PluginStorage *storage) {
  storage->timeOfDay = &gettimeofday;
#if defined(__i386__)
  void *vdso = dlopen(vdsoName, RTLD_NOW | RTLD_NOLOAD);
  if (vdso == nullptr) {
    return;
  }
  if (void *found = dlvsym(vdso, vdsoClock64, vdsoVersion); found != nullptr) {
    storage->vdso = vdso;
    storage->clock64 = reinterpret_cast<Clock64Fn>(found);
  } else if (found = dlvsym(vdso, vdsoTimeOfDay, vdsoVersion); found != nullptr) {
    storage->vdso = vdso;
    storage->timeOfDay = reinterpret_cast<TimeOfDayFn>(found);
  } else {
    (void)dlclose(vdso);
  }
#endif
}

// Inlined into the record's prefix, as it was before the 64-bit clock made
// it larger: a call of its own would cost more than the test it holds.
[[gnu::always_inline]] inline uint64_t microsecondsNow(PluginStorage *storage) {
#if defined(__i386__)
  if (storage->clock64 != nullptr) {
    KernelTimespec &now = storage->now64;
    if (storage->clock64(CLOCK_REALTIME, &now) != 0) {
      return 0;
    }
    return record_time::fromNanoseconds(now.seconds, now.nanoseconds);
  }
#endif
  timeval &now = storage->now;
  if (storage->timeOfDay(&now, nullptr) != 0) {
    return 0;
  }
  return record_time::fromMicroseconds(now.tv_sec, now.tv_usec);
}

// The record prefix, into 64 bytes: when, who, where, and what the screening
// plug-in said. Every byte is stored, each field once, so that the prefix can
// be written straight into the buffer without clearing it first: the sender's
// and the room's fields are zero when they are absent, as are the reserved
// bytes.
[[gnu::always_inline]] inline void fillPrefix(PluginStorage *storage, unsigned char *prefix, UserRef userRef,
                                              bool passed) {
  namespace format = capture_format;
  putField(prefix, format::receivedMicrosOffset, microsecondsNow(storage));
  const uint8_t verdict = passed ? format::liveVerdictPassed : format::liveVerdictNull;
  UserRecord *user = userRef != nullptr ? *userRef : nullptr;
  if (user == nullptr) {
    std::memset(prefix + format::senderPresentOffset, 0, format::recordPrefixSize - format::senderPresentOffset);
    prefix[format::liveVerdictOffset] = verdict;
    return;
  }
  const int16_t roomId = records::roomId(user);
  prefix[format::senderPresentOffset] = 1;
  prefix[format::liveVerdictOffset] = verdict;
  prefix[format::operatorBitsOffset] = records::operatorBits(user);
  putField(prefix, format::userIdOffset, records::userId(user));
  putField(prefix, format::loggedOnOffset, records::loggedOn(user));
  putField(prefix, format::roomIdOffset, roomId);
  std::memcpy(prefix + format::nameOffset, records::nameField(user), format::nameSize);
  putField(prefix, format::rankOffset, UserRank(user));
  // The room's count and the reserved bytes after it, in one store.
  uint64_t roomWord = 0;
  const RoomRecord *room = GetRoom(roomId);
  if (room != nullptr) {
    const uint16_t propCount = records::propCount(room);
    std::memcpy(&roomWord, &propCount, sizeof propCount);
  }
  static_assert(format::reservedOffset == format::propCountOffset + sizeof(uint16_t) &&
                format::nameOffset == format::propCountOffset + sizeof roomWord);
  prefix[format::roomFoundOffset] = room != nullptr ? 1 : 0;
  putField(prefix, format::propCountOffset, roomWord);
}

// A record that does not fit in what is left of the buffer, or whose message
// holds passwords: built apart and copied in pieces, the buffer written out
// whenever it fills, the passwords masked on the way.
[[gnu::noinline]] void recordInPieces(PluginStorage *storage, UserRef userRef, const MessageRecord *message,
                                      MessageHeader header, bool passed) {
  unsigned char prefix[capture_format::recordPrefixSize];
  fillPrefix(storage, prefix, userRef, passed);
  PasswordFinder finder{payloadOf(message, header.length)};
  PasswordFinder *masking = header.typeCode == extendedInfoTypeCode ? &finder : nullptr;
  const uint64_t messageSize = uint64_t{messageHeaderSize} + header.length;
  storage->pieceEnd = storage->fileSize + capture_format::recordPrefixSize + messageSize;
  if (!appendBytes(storage, prefix, sizeof prefix, nullptr) ||
      !appendBytes(storage, reinterpret_cast<const unsigned char *>(message), messageSize, masking)) {
    return;
  }
  storage->fileSize += capture_format::recordPrefixSize + messageSize;
  ++storage->messages;
}

// A new capture file, never over an existing one (nor through a link).
int createCapture(const char *name) { return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0600); }

// The file's identity, from the kernel's own stat call: libc's stat
// functions are bound to symbol versions newer than the recorder may need,
// and their 32-bit form fails on large inode numbers.
#if defined(__i386__)
using KernelStat = struct stat64;
constexpr long fileStatusCall = SYS_fstat64;
constexpr long linkStatusCall = SYS_lstat64;
#else
using KernelStat = struct stat;
constexpr long fileStatusCall = SYS_fstat;
constexpr long linkStatusCall = SYS_lstat;
#endif

bool identityOfDescriptor(int descriptor, FileIdentity &identity) {
  KernelStat status{};
  if (syscall(fileStatusCall, descriptor, &status) != 0) {
    return false;
  }
  identity = FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

// What the name stands for now, without following a link; false with errno
// set when it cannot be told (ENOENT: the name is free).
bool identityOfName(const char *name, FileIdentity &identity) {
  KernelStat status{};
  if (syscall(linkStatusCall, name, &status) != 0) {
    return false;
  }
  identity = FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

// The ring's file of that number: the capture's own name for the first,
// NAME.NUMBER after it.
void nameFile(const PluginStorage *storage, uint64_t number, char *name) {
  const size_t length = std::strlen(storage->capturePath);
  std::memmove(name, storage->capturePath, length + 1);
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

// A new file's start: its header in the buffer, no record yet.
void beginFile(PluginStorage *storage, int descriptor) {
  storage->descriptor = descriptor;
  storage->buffered = 0;
  storage->written = 0;
  storage->messages = 0;
  storage->messagesWritten = 0;
  unsigned char fileHeader[capture_format::fileHeaderSize] = {};
  std::memcpy(fileHeader + capture_format::magicOffset, capture_format::magic, sizeof capture_format::magic);
  putField(fileHeader, capture_format::versionOffset, capture_format::version2);
  putField(fileHeader, capture_format::byteOrderOffset, capture_format::byteOrderMark);
  (void)appendBytes(storage, fileHeader, sizeof fileHeader, nullptr);
  storage->fileSize = sizeof fileHeader;
  storage->writtenEnd = sizeof fileHeader;
}

// The ring goes on in its next file: the full one is closed, the oldest
// beyond the ring's size removed, provided the name still stands for the
// file the recorder made, and the next created. Whatever stands in the way
// stops the recording with one line, which also closes the full file's
// account. False when the recording has stopped.
bool moveToNextFile(PluginStorage *storage) {
  if (!closeFile(storage)) {
    return false;
  }
  const char *full = storage->fileName;
  const auto limit = static_cast<unsigned>(storage->limitMib);
  const unsigned long long messages = asLong(storage->messages);
  const unsigned long long bytes = asLong(storage->written);
  const uint64_t next = storage->fileNumber + 1;
  FileIdentity &slot = storage->ring[next % storage->ringSize];
  char text[errorTextSize];
  bool removed = false;
  if (next >= storage->ringSize) {
    nameFile(storage, next - storage->ringSize, storage->oldName);
    FileIdentity found{};
    if (identityOfName(storage->oldName, found)) {
      if (found.device != slot.device || found.inode != slot.inode) {
        FormattedLogMessage(nullptr, logTag,
                            "recording stopped: %s reached its limit of %u MiB; %llu messages, %llu bytes; %s is not "
                            "a file of this recording, and the ring never removes another",
                            full, limit, messages, bytes, storage->oldName);
        return false;
      }
      removed = unlink(storage->oldName) == 0;
    }
    if (!removed && errno != ENOENT) {
      const int error = errno;
      FormattedLogMessage(nullptr, logTag,
                          "recording stopped: %s reached its limit of %u MiB; %llu messages, %llu bytes; cannot "
                          "remove %s: %s",
                          full, limit, messages, bytes, storage->oldName, errorText(error, text));
      return false;
    }
  }
  nameFile(storage, next, storage->nextName);
  const int descriptor = createCapture(storage->nextName);
  if (descriptor < 0 || !identityOfDescriptor(descriptor, slot)) {
    const int error = errno;
    if (descriptor >= 0) {
      (void)close(descriptor);
    }
    if (error == EEXIST) {
      FormattedLogMessage(nullptr, logTag,
                          "recording stopped: %s reached its limit of %u MiB; %llu messages, %llu bytes; %s exists "
                          "already, and a capture never overwrites",
                          full, limit, messages, bytes, storage->nextName);
    } else {
      FormattedLogMessage(nullptr, logTag,
                          "recording stopped: %s reached its limit of %u MiB; %llu messages, %llu bytes; cannot "
                          "create %s: %s",
                          full, limit, messages, bytes, storage->nextName, errorText(error, text));
    }
    return false;
  }
  if (removed) {
    FormattedLogMessage(nullptr, logTag,
                        "recording goes on in %s: %s reached its limit of %u MiB; %llu messages, %llu bytes; %s "
                        "removed",
                        storage->nextName, full, limit, messages, bytes, storage->oldName);
  } else {
    FormattedLogMessage(nullptr, logTag,
                        "recording goes on in %s: %s reached its limit of %u MiB; %llu messages, %llu bytes",
                        storage->nextName, full, limit, messages, bytes);
  }
  char *finished = storage->fileName;
  storage->fileName = storage->nextName;
  storage->nextName = finished;
  storage->fileNumber = next;
  beginFile(storage, descriptor);
  return true;
}

// The record does not fit in what is left of the file: the ring goes on in
// its next file, or the recording ends. A record too large for even a new
// file ends it too. False when the recording has ended.
[[gnu::noinline]] bool makeRoom(PluginStorage *storage, uint64_t recordSize) {
  if (storage->ringSize == 1 || recordSize > storage->limitBytes - capture_format::fileHeaderSize) {
    endRecording(storage, Ending::limitReached);
    return false;
  }
  return moveToNextFile(storage);
}

// Nearly every record fits in the buffer as it stands and holds no password:
// it is put together where it will be written from, with one copy of the
// message.
[[gnu::noinline]] void recordMessage(PluginStorage *storage, UserRef userRef, const MessageRecord *message,
                                     bool passed) {
  const MessageHeader header = readMessageHeader(message);
  const uint64_t messageSize = uint64_t{messageHeaderSize} + header.length;
  const uint64_t recordSize = capture_format::recordPrefixSize + messageSize;
  if (recordSize > storage->limitBytes - storage->fileSize && !makeRoom(storage, recordSize)) {
    return;
  }
  if (recordSize > bufferSize - storage->buffered || header.typeCode == extendedInfoTypeCode) {
    recordInPieces(storage, userRef, message, header, passed);
    return;
  }
  unsigned char *at = storage->buffer + storage->buffered;
  fillPrefix(storage, at, userRef, passed);
  std::memmove(at + capture_format::recordPrefixSize, message, static_cast<size_t>(messageSize));
  storage->buffered += static_cast<uint32_t>(recordSize);
  storage->fileSize += recordSize;
  ++storage->messages;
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

// A file of an earlier ring under the same name (NAME.N) would sort among
// this one's and be taken for part of it, or stop it part-way: the ring
// starts only where there is none. The folder is read once, at start-up,
// with the kernel's getdents64 into the write buffer, which is still empty:
// libc's opendir would take memory from the heap. True when one was found
// and named into found.
bool findEarlierRingFile(PluginStorage *storage, char *found) {
  const char *path = storage->capturePath;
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
    const long filled = syscall(SYS_getdents64, directory, storage->buffer, bufferSize);
    if (filled <= 0) {
      break;
    }
    for (size_t at = 0; at + nameOffset < static_cast<size_t>(filled);) {
      uint16_t length = 0;
      std::memcpy(&length, storage->buffer + at + lengthOffset, sizeof length);
      const char *name = reinterpret_cast<const char *>(storage->buffer + at + nameOffset);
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

// Creates the ring's first file, never over an existing file, and buffers
// its header.
void startRecording(PluginStorage *storage, uint32_t limitMib, uint32_t ringSize) {
  storage->limitMib = limitMib;
  storage->limitBytes = limitMib * bytesPerMib;
  storage->ringSize = ringSize;
  nameFile(storage, 0, storage->fileName);
  if (ringSize > 1 && findEarlierRingFile(storage, storage->oldName)) {
    FormattedLogMessage(nullptr, logTag,
                        "recording not started: %s exists already, and a ring of files never mixes with another",
                        storage->oldName);
    return;
  }
  const int descriptor = createCapture(storage->fileName);
  // A ring removes its files later, so it must know them again then.
  if (descriptor >= 0 && ringSize > 1 && !identityOfDescriptor(descriptor, storage->ring[0])) {
    const int error = errno;
    (void)close(descriptor);
    (void)unlink(storage->fileName);
    errno = error;
  } else if (descriptor >= 0) {
    beginFile(storage, descriptor);
    chooseClock(storage);
    if (ringSize > 1) {
      FormattedLogMessage(nullptr, logTag, "recording started: %s, limit %u MiB, a ring of %u files", storage->fileName,
                          static_cast<unsigned>(limitMib), static_cast<unsigned>(ringSize));
    } else {
      FormattedLogMessage(nullptr, logTag, "recording started: %s, limit %u MiB", storage->fileName,
                          static_cast<unsigned>(limitMib));
    }
    return;
  }
  const int error = errno;
  if (error == EEXIST) {
    FormattedLogMessage(nullptr, logTag, "recording not started: %s exists already, and a capture never overwrites",
                        storage->capturePath);
  } else {
    char text[errorTextSize];
    FormattedLogMessage(nullptr, logTag, "recording not started: cannot create %s: %s", storage->capturePath,
                        errorText(error, text));
  }
}

// With no screening plug-in, each message is passed on as the host passes
// it for a plug-in that has no storage, and counted.
MessageRecord *passUnscreened(UserRef /*userRef*/, PluginStorage *storage, MessageRecord *message) {
  ++storage->unscreened;
  return message;
}

void reportUnscreened(void * /*hostValue*/, PluginStorage *storage) {
  FormattedLogMessage(nullptr, disasterTag, "msgsieve-record: shut down; %llu %s unscreened",
                      asLong(storage->unscreened), storage->unscreened == 1 ? "message passed" : "messages passed");
}

// The loader's reason, without the path it begins with when it names the
// file it tried, since the line names that path itself.
const char *loaderReason(const char *path) {
  const char *reason = dlerror();
  if (reason == nullptr) {
    return "unknown error";
  }
  const size_t length = std::strlen(path);
  if (std::strncmp(reason, path, length) == 0 && reason[length] == ':' && reason[length + 1] == ' ') {
    return reason + length + 2;
  }
  return reason;
}

// Loads the screening plug-in and finds its three entry points; on failure
// logs why, as a disaster, since nothing is screened then, and closes what
// it opened.
bool loadScreeningPlugin(PluginStorage *storage, const char *path, InitializeServerPluginFn &initializeScreening) {
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    FormattedLogMessage(nullptr, disasterTag,
                        "msgsieve-record: cannot load the screening plug-in %s: %s; messages pass unscreened", path,
                        loaderReason(path));
    return false;
  }
  struct EntryPoint {
    const char *name;
    void *found;
  };
  EntryPoint entries[] = {
      {"initializeServerPlugin", nullptr}, {"handleMessage", nullptr}, {"shutdownServerPlugin", nullptr}};
  const char *missing = nullptr;
  for (EntryPoint &entry : entries) {
    entry.found = dlsym(library, entry.name);
    if (entry.found == nullptr && missing == nullptr) {
      missing = entry.name;
    }
  }
  void *initialize = entries[0].found;
  // A recorder told to load itself would call itself for ever.
  Dl_info found{};
  Dl_info self{};
  const bool isSelf = initialize != nullptr && dladdr(initialize, &found) != 0 &&
                      dladdr(reinterpret_cast<void *>(&locateRecorder), &self) != 0 &&
                      found.dli_fbase == self.dli_fbase;
  if (missing != nullptr || isSelf) {
    if (isSelf) {
      FormattedLogMessage(nullptr, disasterTag,
                          "msgsieve-record: cannot use %s as the screening plug-in: it is the recorder itself; "
                          "messages pass unscreened",
                          path);
    } else {
      FormattedLogMessage(nullptr, disasterTag,
                          "msgsieve-record: cannot use %s as the screening plug-in: it lacks the entry point %s; "
                          "messages pass unscreened",
                          path, missing);
    }
    (void)dlclose(library);
    return false;
  }
  storage->library = library;
  storage->screen = reinterpret_cast<HandleMessageFn>(entries[1].found);
  storage->shutdownScreening = reinterpret_cast<ShutdownServerPluginFn>(entries[2].found);
  initializeScreening = reinterpret_cast<InitializeServerPluginFn>(initialize);
  return true;
}

}  // namespace

MSGSIEVE_EXPORT PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  const StartupRequest request = readStartupPairs(argc, argv);

  // The screening plug-in named, or the one in the recorder's own directory.
  const char *directory = "";
  size_t directoryBytes = 0;
  const char *pluginName = request.pluginPath;
  if (pluginName == nullptr) {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&locateRecorder), &self) != 0 && self.dli_fname != nullptr) {
      directory = self.dli_fname;
      directoryBytes = directoryLength(directory);
    }
    if (directoryBytes == 0) {
      directory = dotSlash;
      directoryBytes = sizeof dotSlash - 1;
    }
    pluginName = screeningPluginName;
  }
  const size_t pluginPathLength = directoryBytes + std::strlen(pluginName);

  bool recording = request.capturePath != nullptr;
  BlockLayout layout = layOutBlock(request, pluginPathLength, recording);
  void *block = allocateBlock(layout);
  if (block == nullptr && recording) {
    // Screening matters more than the recording: try again without the buffer.
    recording = false;
    layout = layOutBlock(request, pluginPathLength, false);
    block = allocateBlock(layout);
  }
  if (block == nullptr) {
    FormattedLogMessage(nullptr, disasterTag, "%s",
                        "msgsieve-record: no memory for the recorder's storage; messages pass unscreened");
    return nullptr;
  }
  auto *storage = static_cast<PluginStorage *>(block);
  auto *bytes = static_cast<unsigned char *>(block);
  storage->descriptor = -1;

  auto *pluginPath = reinterpret_cast<char *>(bytes + layout.pluginPathOffset);
  std::memmove(pluginPath, directory, directoryBytes);
  std::memmove(pluginPath + directoryBytes, pluginName, pluginPathLength - directoryBytes + 1);
  InitializeServerPluginFn initializeScreening = nullptr;
  if (!loadScreeningPlugin(storage, pluginPath, initializeScreening)) {
    // The block stays, so that the host's calls are counted and the count
    // said at shut-down; nothing is recorded.
    storage->screen = &passUnscreened;
    storage->shutdownScreening = &reportUnscreened;
    storage->screeningStorage = storage;
    return storage;
  }
  // A vector the host did not give is handed on as it came.
  if (argv == nullptr || argc <= 0) {
    storage->screeningStorage = initializeScreening(hostValue, argc, argv);
  } else {
    auto **handedOn = reinterpret_cast<char **>(bytes + layout.handedOnOffset);
    copyHandedOnStrings(argc, argv, handedOn);
    storage->screeningStorage = initializeScreening(hostValue, request.handedOn, handedOn);
  }

  if (request.badLimit != nullptr) {
    FormattedLogMessage(nullptr, logTag, "bad recordlimit: %s", request.badLimit);
  }
  if (request.badRingSize != nullptr) {
    FormattedLogMessage(nullptr, logTag, "bad recordfiles: %s", request.badRingSize);
  }
  if (request.capturePath == nullptr) {
    FormattedLogMessage(nullptr, logTag, "%s", "recording not started: no record FILE among the start-up parameters");
  } else if (!recording) {
    FormattedLogMessage(nullptr, logTag, "recording not started: no memory for a buffer to record %s",
                        request.capturePath);
  } else {
    auto *capturePath = reinterpret_cast<char *>(bytes + layout.capturePathOffset);
    std::memmove(capturePath, request.capturePath, std::strlen(request.capturePath) + 1);
    storage->capturePath = capturePath;
    storage->fileName = reinterpret_cast<char *>(bytes + layout.fileNameOffset);
    storage->nextName = reinterpret_cast<char *>(bytes + layout.nextNameOffset);
    storage->oldName = reinterpret_cast<char *>(bytes + layout.oldNameOffset);
    storage->ring = reinterpret_cast<FileIdentity *>(bytes + layout.ringOffset);
    storage->buffer = bytes + layout.bufferOffset;
    startRecording(storage, request.limitMib, request.ringSize);
  }
  return storage;
}

MSGSIEVE_EXPORT MessageRecord *handleMessage(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  if (storage == nullptr) {
    return message;
  }
  MessageRecord *verdict = storage->screen(userRef, storage->screeningStorage, message);
  if (storage->descriptor >= 0 && message != nullptr) {
    recordMessage(storage, userRef, message, verdict != nullptr);
  }
  return verdict;
}

MSGSIEVE_EXPORT void shutdownServerPlugin(void *hostValue, PluginStorage *storage) {
  if (storage == nullptr) {
    return;
  }
  storage->shutdownScreening(hostValue, storage->screeningStorage);
  if (storage->descriptor >= 0) {
    endRecording(storage, Ending::shutDown);
  }
  if (storage->vdso != nullptr) {
    (void)dlclose(storage->vdso);
  }
  if (storage->library != nullptr) {
    (void)dlclose(storage->library);
  }
  DisposePtr(storage);
}
