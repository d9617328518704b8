// Writes a version 2 capture (host/capture_format.h): the file header once,
// then for each message its 64-byte prefix and the message exactly as the
// host handed it over. The prefix is built from what the host holds: the
// sender record, the rank UserRank gave, the room GetRoom found. Nothing here
// needs more than libc, so a writer in a plug-in can follow it step by step.
#ifndef MSGSIEVE_TOOLS_CAPTURE_WRITER_H
#define MSGSIEVE_TOOLS_CAPTURE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "capture_format.h"
#include "capture_reader.h"
#include "host_abi.h"

namespace capture {

// The file header: the magic, version 2, and the byte-order mark in this
// host's order.
void writeFileHeader(unsigned char (&header)[capture_format::fileHeaderSize]);

// The details of a message from sender (null: no sender; then rank and room
// are not read), whose rank UserRank gave and whose room GetRoom found (null:
// not found).
RecordDetails detailsOf(const UserRecord *sender, int32_t rank, const RoomRecord *room, uint64_t receivedMicros,
                        capture_format::LiveVerdict liveVerdict);

// Writes to a stream: false, with errno, once a write fails.
class Writer {
 public:
  explicit Writer(std::FILE *file) : file_(file) {}
  // The file header; once, before the first record.
  bool writeHeader();
  // One record: the prefix that says details, then the message (12 + its
  // length bytes).
  bool writeRecord(const RecordDetails &details, const MessageRecord *message, size_t messageSize);
  std::FILE *stream() const { return file_; }

 private:
  std::FILE *file_;
};

}  // namespace capture

#endif  // MSGSIEVE_TOOLS_CAPTURE_WRITER_H
