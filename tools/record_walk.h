// The walk a replay makes over a capture, apart from what it does with each
// record, so that the fuzzer walks a capture exactly as a replay does.
#ifndef MSGSIEVE_TOOLS_RECORD_WALK_H
#define MSGSIEVE_TOOLS_RECORD_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capture_reader.h"
#include "host_abi.h"

namespace capture {

// Hands every record of reader in turn to visit(type, record, bytesRead):
// the type as the header held it before visit could write there, the record
// in place, and the bytes of the capture consumed with it. Returns how the
// capture ended (never ReadStatus::record). The whole records at hand are
// walked here, so that the walk stays in registers across visit's calls;
// then one record comes from wherever the reader finds it: the next window
// or block, or put together apart.
template <typename Visit>
ReadStatus walkRecords(Reader &reader, Visit &&visit) {
  for (;;) {
    const unsigned char *const begun = reader.atHand();
    const unsigned char *const atHandEnd = reader.atHandEnd();
    const unsigned char *at = begun;
    for (size_t size = 0; (size = Reader::wholeRecordAt(at, atHandEnd)) != 0;) {
      uint32_t type = 0;
      std::memcpy(&type, at, sizeof type);
      auto *record = reinterpret_cast<MessageRecord *>(const_cast<unsigned char *>(at));
      at += size;
      visit(type, record, reader.bytesRead() + static_cast<uint64_t>(at - begun));
    }
    reader.consumed(static_cast<size_t>(at - begun));
    const ReadStatus status = reader.next();
    if (status != ReadStatus::record) return status;
    visit(reader.type(), reader.record(), reader.bytesRead());
  }
}

}  // namespace capture

#endif  // MSGSIEVE_TOOLS_RECORD_WALK_H
