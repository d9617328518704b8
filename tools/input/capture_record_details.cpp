// A record's details: the fields of its prefix, read out and written back.
#include <cstdint>
#include <cstring>

#include "capture_reader.h"
#include "capture_reader_internal.h"

namespace capture {

namespace format = capture_format;

// Copies each field out from its fixed offset, so prefix needs no alignment but must reach past
// the last field; multi-byte numbers are taken in the host's byte order.
RecordDetails readDetails(const unsigned char *prefix) {
  RecordDetails details;
  details.receivedMicros = fieldAt<uint64_t>(prefix, format::receivedMicrosOffset);
  details.senderPresent = prefix[format::senderPresentOffset] != 0;
  details.roomFound = prefix[format::roomFoundOffset] != 0;
  // Only the two named verdicts are kept; another byte becomes liveVerdictUnknown, and
  // writeDetails then stores that instead of the byte read.
  const uint8_t verdict = prefix[format::liveVerdictOffset];
  details.liveVerdict = verdict == format::liveVerdictPassed || verdict == format::liveVerdictNull
                            ? static_cast<format::LiveVerdict>(verdict)
                            : format::liveVerdictUnknown;
  details.operatorBits = prefix[format::operatorBitsOffset];
  details.userId = fieldAt<int32_t>(prefix, format::userIdOffset);
  details.rank = fieldAt<int32_t>(prefix, format::rankOffset);
  details.loggedOn = fieldAt<uint16_t>(prefix, format::loggedOnOffset);
  details.roomId = fieldAt<int16_t>(prefix, format::roomIdOffset);
  details.propCount = fieldAt<uint16_t>(prefix, format::propCountOffset);
  // The name is copied at its full width; no terminator is looked for or added.
  std::memcpy(details.name, prefix + format::nameOffset, format::nameSize);
  return details;
}

void writeDetails(const RecordDetails &details, unsigned char *prefix) {
  // Clearing has to come first: bytes that no field covers are then zero instead of left over from
  // the buffer.
  std::memset(prefix, 0, format::recordPrefixSize);
  putField(prefix, format::receivedMicrosOffset, details.receivedMicros);
  prefix[format::senderPresentOffset] = details.senderPresent ? 1 : 0;
  prefix[format::roomFoundOffset] = details.roomFound ? 1 : 0;
  prefix[format::liveVerdictOffset] = details.liveVerdict;
  prefix[format::operatorBitsOffset] = details.operatorBits;
  // The width written is that of the member's type, so it must agree with the type readDetails
  // names for this offset.
  putField(prefix, format::userIdOffset, details.userId);
  putField(prefix, format::rankOffset, details.rank);
  putField(prefix, format::loggedOnOffset, details.loggedOn);
  putField(prefix, format::roomIdOffset, details.roomId);
  putField(prefix, format::propCountOffset, details.propCount);
  std::memcpy(prefix + format::nameOffset, details.name, format::nameSize);
}

}  // namespace capture
