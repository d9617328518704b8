#include "recording.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "capture_format.h"
#include "extended_info.h"
#include "log_lines.h"
#include "payload.h"
#include "records.h"

namespace {

constexpr uint64_t bytesPerMib = uint64_t{1} << 20U;

template <typename T>
void putField(unsigned char *prefix, uint32_t offset, T value) {
  std::memcpy(prefix + offset, &value, sizeof value);
}

// How many records lie whole in the first fileBytes bytes of the file, after
// a write that failed part-way through the buffer that starts at file offset
// base. The count goes on from the last write that did not fail: a record
// that began before the buffer is the one that was being copied in pieces at
// that write, and each later one's length is read from the buffer.
uint64_t recordsInFile(const Recording *recording, uint64_t base, uint64_t fileBytes) {
  uint64_t count = recording->messagesWritten;
  uint64_t at = recording->writtenEnd;
  for (;;) {
    uint64_t end = 0;
    if (at < base) {
      end = recording->spanEnd;
    } else {
      const uint64_t inBuffer = at - base;
      constexpr uint32_t lengthOffset = capture_format::recordPrefixSize + 4;
      if (inBuffer + lengthOffset + sizeof(uint32_t) > recording->buffered) {
        break;
      }
      uint32_t length = 0;
      std::memcpy(&length, recording->buffer + inBuffer + lengthOffset, sizeof length);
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
void reportWriteFailure(Recording *recording, int error, uint64_t records) {
  recording->descriptor = -1;
  recording->buffered = 0;
  char text[errorTextSize];
  FormattedLogMessage(nullptr, logTag, "recording stopped: cannot write %s: %s; %llu %s, %llu bytes written",
                      recording->files.fileName, errorText(error, text), asLong(records), messagesWord(records),
                      asLong(recording->written));
}

// Writes the buffer out; on failure the recording ends.
bool writeBuffer(Recording *recording) {
  const uint64_t base = recording->written;
  uint32_t done = 0;
  while (done < recording->buffered) {
    const ssize_t count = write(recording->descriptor, recording->buffer + done, recording->buffered - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      const int error = count < 0 ? errno : ENOSPC;
      (void)close(recording->descriptor);
      reportWriteFailure(recording, error, recordsInFile(recording, base, recording->written));
      return false;
    }
    done += static_cast<uint32_t>(count);
    recording->written += static_cast<uint64_t>(count);
  }
  recording->buffered = 0;
  recording->messagesWritten = recording->messages;
  recording->writtenEnd = recording->fileSize;
  recording->spanEnd = recording->pieceEnd;
  return true;
}

// Writes what is buffered and closes the file; false, with one log line,
// when that fails. With kept given, what the file is as it is closed goes
// there, or the system's reason into statusError when it cannot tell.
bool closeFile(Recording *recording, FileIdentity *kept, int &statusError) {
  statusError = 0;
  if (!writeBuffer(recording)) {
    return false;
  }
  if (kept != nullptr && !identifyClosingFile(recording->descriptor, *kept)) {
    statusError = errno;
  }
  if (close(recording->descriptor) != 0) {
    reportWriteFailure(recording, errno, recording->messagesWritten);
    return false;
  }
  recording->descriptor = -1;
  return true;
}

FullFile accountOf(const Recording *recording) {
  return FullFile{recording->files.fileName, recording->limitMib, recording->messages, recording->written};
}

// Why a recording that nothing went wrong with ends.
enum class Ending : uint8_t { limitReached, shutDown };

// Writes what is buffered and closes the file, with one log line.
void endRecording(Recording *recording, Ending ending) {
  int statusError = 0;
  if (!closeFile(recording, nullptr, statusError)) {
    return;
  }
  const FullFile full = accountOf(recording);
  if (ending == Ending::limitReached) {
    FormattedLogMessage(nullptr, logTag, "recording stopped: %s reached its limit of %u MiB; %llu %s, %llu bytes",
                        full.name, static_cast<unsigned>(full.limitMib), asLong(full.messages),
                        messagesWord(full.messages), asLong(full.bytes));
  } else {
    FormattedLogMessage(nullptr, logTag, "recording stopped at shut-down: %s; %llu %s, %llu bytes", full.name,
                        asLong(full.messages), messagesWord(full.messages), asLong(full.bytes));
  }
}

// Copies count bytes into the buffer, writing it out whenever it fills. The
// password characters that mask finds, in message order, are stored as '*'.
// False once the recording has ended.
bool appendBytes(Recording *recording, const unsigned char *bytes, uint64_t count, PasswordMask *mask) {
  uint64_t offset = 0;
  while (offset < count) {
    if (recording->buffered == recordBufferSize && !writeBuffer(recording)) {
      return false;
    }
    const uint64_t room = recordBufferSize - recording->buffered;
    const uint64_t piece = count - offset < room ? count - offset : room;
    unsigned char *at = recording->buffer + recording->buffered;
    std::memmove(at, bytes + offset, static_cast<size_t>(piece));
    if (mask != nullptr) {
      maskWindow(*mask, offset, offset + piece, [at](uint64_t first, uint64_t last) {
        std::memset(at + first, '*', static_cast<size_t>(last - first));
      });
    }
    recording->buffered += static_cast<uint32_t>(piece);
    offset += piece;
  }
  return true;
}

// A new file's start: its header in the buffer, no record yet.
void beginFile(Recording *recording, int descriptor) {
  recording->descriptor = descriptor;
  recording->buffered = 0;
  recording->written = 0;
  recording->messages = 0;
  recording->messagesWritten = 0;
  unsigned char fileHeader[capture_format::fileHeaderSize] = {};
  std::memcpy(fileHeader + capture_format::magicOffset, capture_format::magic, sizeof capture_format::magic);
  putField(fileHeader, capture_format::versionOffset, capture_format::version2);
  putField(fileHeader, capture_format::byteOrderOffset, capture_format::byteOrderMark);
  (void)appendBytes(recording, fileHeader, sizeof fileHeader, nullptr);
  recording->fileSize = sizeof fileHeader;
  recording->writtenEnd = sizeof fileHeader;
}

// The full file is closed, its identity noted for the day it is the oldest,
// and the ring goes on in its next file. False when the recording has
// stopped, with one line that also closes the full file's account.
bool moveToNextFile(Recording *recording) {
  RingFiles &files = recording->files;
  int statusError = 0;
  if (!closeFile(recording, &files.identities[files.fileNumber % files.size], statusError)) {
    return false;
  }
  const FullFile full = accountOf(recording);
  if (statusError != 0) {
    char text[errorTextSize];
    FormattedLogMessage(nullptr, logTag,
                        "recording stopped: %s reached its limit of %u MiB; %llu %s, %llu bytes; cannot stat %s: %s",
                        full.name, static_cast<unsigned>(full.limitMib), asLong(full.messages),
                        messagesWord(full.messages), asLong(full.bytes), full.name, errorText(statusError, text));
    return false;
  }
  const int descriptor = openNextFile(files, full);
  if (descriptor < 0) {
    return false;
  }
  beginFile(recording, descriptor);
  return true;
}

// The record does not fit in what is left of the file: the ring goes on in
// its next file, or the recording ends. A record too large for even a new
// file ends it too. False when the recording has ended.
[[gnu::noinline]] bool makeRoom(Recording *recording, uint64_t recordSize) {
  if (recording->files.size == 1 || recordSize > recording->limitBytes - capture_format::fileHeaderSize) {
    endRecording(recording, Ending::limitReached);
    return false;
  }
  return moveToNextFile(recording);
}

// The record prefix, into 64 bytes: when, who, where, and what the screening
// plug-in said. Every byte is stored, each field once, so that the prefix can
// be written straight into the buffer without clearing it first: the sender's
// and the room's fields are zero when they are absent, as are the reserved
// bytes.
[[gnu::always_inline]] inline void fillPrefix(Recording *recording, unsigned char *prefix, UserRef userRef,
                                              bool passed) {
  namespace format = capture_format;
  putField(prefix, format::receivedMicrosOffset, microsecondsNow(recording->clock));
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
[[gnu::noinline]] void recordInPieces(Recording *recording, UserRef userRef, const MessageRecord *message,
                                      MessageHeader header, bool passed) {
  unsigned char prefix[capture_format::recordPrefixSize];
  fillPrefix(recording, prefix, userRef, passed);
  const uint64_t messageSize = uint64_t{messageHeaderSize} + header.length;
  recording->pieceEnd = recording->fileSize + capture_format::recordPrefixSize + messageSize;
  if (!appendBytes(recording, prefix, sizeof prefix, nullptr)) {
    return;
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  if (header.typeCode == extendedInfoTypeCode) {
    PasswordMask mask = startPasswordMask(payloadOf(message, header.length));
    if (!appendBytes(recording, bytes, messageSize, &mask)) {
      return;
    }
  } else if (!appendBytes(recording, bytes, messageSize, nullptr)) {
    return;
  }
  recording->fileSize += capture_format::recordPrefixSize + messageSize;
  ++recording->messages;
}

}  // namespace

void startRecording(Recording *recording, uint32_t limitMib, uint32_t ringSize) {
  RingFiles &files = recording->files;
  recording->limitMib = limitMib;
  recording->limitBytes = limitMib * bytesPerMib;
  files.size = ringSize;
  nameFile(files, 0, files.fileName);
  // The folder is read into the write buffer, which is still empty.
  if (ringSize > 1 && findEarlierRingFile(files, files.oldName, recording->buffer, recordBufferSize)) {
    FormattedLogMessage(nullptr, logTag,
                        "recording not started: %s exists already, and a ring of files never mixes with another",
                        files.oldName);
    return;
  }
  const int descriptor = createCapture(files.fileName);
  if (descriptor >= 0) {
    beginFile(recording, descriptor);
    chooseClock(recording->clock);
    if (ringSize > 1) {
      FormattedLogMessage(nullptr, logTag, "recording started: %s, limit %u MiB, a ring of %u files", files.fileName,
                          static_cast<unsigned>(limitMib), static_cast<unsigned>(ringSize));
    } else {
      FormattedLogMessage(nullptr, logTag, "recording started: %s, limit %u MiB", files.fileName,
                          static_cast<unsigned>(limitMib));
    }
    return;
  }
  const int error = errno;
  if (error == EEXIST) {
    FormattedLogMessage(nullptr, logTag, "recording not started: %s exists already, and a capture never overwrites",
                        files.capturePath);
  } else {
    char text[errorTextSize];
    FormattedLogMessage(nullptr, logTag, "recording not started: cannot create %s: %s", files.capturePath,
                        errorText(error, text));
  }
}

// Nearly every record fits in the buffer as it stands and holds no password:
// it is put together where it will be written from, with one copy of the
// message.
[[gnu::noinline]] MSGSIEVE_RECORDER_MESSAGE_CALL void recordMessage(Recording *recording, UserRef userRef,
                                                                    const MessageRecord *message, bool passed) {
  const MessageHeader header = readMessageHeader(message);
  const uint64_t messageSize = uint64_t{messageHeaderSize} + header.length;
  const uint64_t recordSize = capture_format::recordPrefixSize + messageSize;
  if (recordSize > recording->limitBytes - recording->fileSize && !makeRoom(recording, recordSize)) {
    return;
  }
  if (recordSize > recordBufferSize - recording->buffered || header.typeCode == extendedInfoTypeCode) {
    recordInPieces(recording, userRef, message, header, passed);
    return;
  }
  unsigned char *at = recording->buffer + recording->buffered;
  fillPrefix(recording, at, userRef, passed);
  std::memmove(at + capture_format::recordPrefixSize, message, static_cast<size_t>(messageSize));
  recording->buffered += static_cast<uint32_t>(recordSize);
  recording->fileSize += recordSize;
  ++recording->messages;
}

void stopRecording(Recording *recording) {
  if (recording->descriptor >= 0) {
    endRecording(recording, Ending::shutDown);
  }
  releaseClock(recording->clock);
}
