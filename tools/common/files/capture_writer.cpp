#include "capture_writer.h"

#include <cstring>

#include "records.h"

namespace capture {

void writeFileHeader(unsigned char (&header)[capture_format::fileHeaderSize]) {
  std::memcpy(header + capture_format::magicOffset, capture_format::magic, sizeof capture_format::magic);
  const uint32_t version = capture_format::version2;
  const uint32_t byteOrder = capture_format::byteOrderMark;
  std::memcpy(header + capture_format::versionOffset, &version, sizeof version);
  std::memcpy(header + capture_format::byteOrderOffset, &byteOrder, sizeof byteOrder);
}

RecordDetails detailsOf(const UserRecord *sender, int32_t rank, const RoomRecord *room, uint64_t receivedMicros,
                        capture_format::LiveVerdict liveVerdict) {
  RecordDetails details;
  details.receivedMicros = receivedMicros;
  details.liveVerdict = liveVerdict;
  if (sender == nullptr) return details;
  details.senderPresent = true;
  details.operatorBits = records::operatorBits(sender);
  details.userId = records::userId(sender);
  details.rank = rank;
  details.loggedOn = records::loggedOn(sender);
  details.roomId = records::roomId(sender);
  std::memcpy(details.name, records::nameField(sender), sizeof details.name);
  if (room != nullptr) {
    details.roomFound = true;
    details.propCount = records::propCount(room);
  }
  return details;
}

bool Writer::writeHeader() {
  unsigned char header[capture_format::fileHeaderSize];
  writeFileHeader(header);
  return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
}

bool Writer::writeRecord(const RecordDetails &details, const MessageRecord *message, size_t messageSize) {
  unsigned char prefix[capture_format::recordPrefixSize];
  writeDetails(details, prefix);
  return std::fwrite(prefix, 1, sizeof prefix, file_) == sizeof prefix &&
         std::fwrite(message, 1, messageSize, file_) == messageSize;
}

}  // namespace capture
