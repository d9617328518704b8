// A recording: each message after its verdict, as a version 2 record, built
// in one buffer (the passwords of an extended-info message written as '*')
// and written to the ring's current file when the buffer is full, when the
// file is closed and at shut-down. Whatever goes wrong with a file stops the
// recording with one log line; it never changes a verdict.
#ifndef MSGSIEVE_RECORDER_RECORDING_H
#define MSGSIEVE_RECORDER_RECORDING_H

#include <cstddef>
#include <cstdint>

#include "host_abi.h"
#include "record_clock.h"
#include "ring_files.h"

// Large enough that a write(2) costs little per record, small enough that
// the buffer stays in a core's own cache from one write to the next.
inline constexpr uint32_t recordBufferSize = 256U * 1024U;
inline constexpr size_t recordBufferAlignment = 64;

struct Recording {
  RingFiles files;
  unsigned char *buffer;     // recordBufferSize bytes; null when nothing is recorded
  uint32_t buffered;         // bytes waiting in the buffer
  int descriptor;            // the capture file; -1 when not recording
  uint64_t fileSize;         // bytes written to the file plus those buffered
  uint64_t written;          // bytes write(2) took
  uint64_t limitBytes;       // a file's largest size
  uint64_t messages;         // records taken whole into the buffer
  uint64_t messagesWritten;  // records wholly in the file at the last write that did not fail
  uint64_t writtenEnd;       // where the last of those ends in the file
  uint64_t pieceEnd;         // where the record being copied in pieces will end
  uint64_t spanEnd;          // where the record that went on past the last write ends
  uint32_t limitMib;
  RecordClock clock;
};

// Creates the ring's first file, never over an existing file, with one log
// line that says whether the recording started. The recording's names,
// identities and buffer are in place, its descriptor -1.
void startRecording(Recording *recording, uint32_t limitMib, uint32_t ringSize);

// The i386 build passes the arguments of a call that every message makes
// from one room to another in registers, as the compiler does of its own
// accord for a function that only its own file calls.
#if defined(__i386__)
#define MSGSIEVE_RECORDER_MESSAGE_CALL __attribute__((regparm(3)))
#else
#define MSGSIEVE_RECORDER_MESSAGE_CALL
#endif

// Records the message the host handed over, with its sender's and room's
// fields and whether it passed; the recording must have a file open.
MSGSIEVE_RECORDER_MESSAGE_CALL void recordMessage(Recording *recording, UserRef userRef, const MessageRecord *message,
                                                  bool passed);

// At shut-down: writes what is buffered and closes the file, with one log
// line, and gives back the clock.
void stopRecording(Recording *recording);

#endif  // MSGSIEVE_RECORDER_RECORDING_H
