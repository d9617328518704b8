/*
 * Turns counts and sizes into text for a reader: counted builds on grouped, and byteSize uses
 * counted below 1024 and scales by 1024 above it.
 */
#include "wording.h"

#include <cstdio>

namespace hosttool {

std::string grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (size_t index = 0; index < digits.size(); ++index) {
    // A comma goes in wherever a multiple of three digits is left: 12345 gets one at index 2,
    // giving "12,345".
    if (index != 0 && (digits.size() - index) % 3 == 0) text.push_back(',');
    text.push_back(digits[index]);
  }
  return text;
}

std::string counted(uint64_t value, std::string_view singular, std::string_view plural) {
  std::string text = grouped(value);
  text += ' ';
  text += value == 1 ? singular : plural;
  return text;
}

std::string byteSize(uint64_t bytes) {
  constexpr uint64_t kibibyte = 1024;
  if (bytes < kibibyte) return counted(bytes, "byte", "bytes");
  static constexpr const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // 1536 bytes become 1.5 and print as "1.5 KiB".
  double size = static_cast<double>(bytes) / static_cast<double>(kibibyte);
  size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": such a size goes up a unit.
  while (size >= 1023.95 && unit + 1 < sizeof units / sizeof units[0]) {
    size /= static_cast<double>(kibibyte);
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
  return text;
}

}  // namespace hosttool
