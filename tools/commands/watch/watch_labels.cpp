/*
 * Maps type codes and reasons to indexes by linear search over the fixed tables, and indexes back
 * to label text.
 */
#include "watch_labels.h"

namespace watchlabels {

size_t typeIndex(uint32_t type) {
  char text[4];
  // The highest byte comes first whatever the host's byte order: 0x70696E67 becomes "ping", index
  // 14.
  for (size_t at = 0; at < sizeof text; ++at) text[at] = static_cast<char>((type >> (24U - 8U * at)) & 0xFFU);
  const std::string_view code(text, sizeof text);
  for (size_t index = 0; index < knownTypeCount; ++index) {
    if (knownTypes[index] == code) return index;
  }
  return knownTypeCount;
}

size_t reasonIndex(std::string_view reason) {
  for (size_t index = 0; index < knownReasonCount; ++index) {
    if (knownReasons[index] == reason) return index;
  }
  return knownReasonCount;
}

std::string_view typeLabel(size_t index) { return index < knownTypeCount ? knownTypes[index] : otherValue; }
std::string_view reasonLabel(size_t index) { return index < knownReasonCount ? knownReasons[index] : otherValue; }

}  // namespace watchlabels
