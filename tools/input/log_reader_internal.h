// The dump-line pieces that both the report matching and the dump reading use.
#ifndef MSGSIEVE_TOOLS_LOG_READER_INTERNAL_H
#define MSGSIEVE_TOOLS_LOG_READER_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "log_reader.h"
#include "report_text.h"

namespace logread {

constexpr size_t leastOffsetDigits = reporttext::leastOffsetDigits;

// The dump part at the end of a line, when the line ends like a dump line.
struct DumpTail {
  std::string_view offsetDigits;  // every hex digit that runs up to the blank
  const char *hex = nullptr;
  const char *characters = nullptr;
};

bool splitDumpTail(std::string_view line, DumpTail &tail);

// The bytes of one dump line. False when the columns do not parse, disagree
// or pad anywhere but at the end.
struct DumpLineBytes {
  unsigned char bytes[dumpBytesPerLine];
  uint32_t count = 0;
  uint32_t masked = 0;
  uint16_t maskedPositions = 0;  // bit i: byte i was masked
};

bool parseDumpColumns(const DumpTail &tail, DumpLineBytes &line);

// The last report in the line: a host prefix (a user's name, say) may hold
// our text too, but the plug-in's reason after it never does. marker: where
// "' rejected, " stands; typeBegin: where the type text begins.
bool locateReport(std::string_view line, size_t &found, size_t &typeBegin);

}  // namespace logread

#endif  // MSGSIEVE_TOOLS_LOG_READER_INTERNAL_H
