// msgsieve-host refusals: a host's log read back into the plug-in's refusals.
#ifndef MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
#define MSGSIEVE_TOOLS_REFUSALS_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary.h"

namespace hosttool {

struct RefusalOptions {
  std::string writeCapturePath;  // -w: every complete refused or traced message is written here
  TimeBucket by = TimeBucket::none;
  std::optional<int64_t> since;  // microseconds since the epoch
  std::optional<int64_t> until;
  OutputFormat format = OutputFormat::text;
};

// --by minute|hour|day.
bool parseTimeBucket(std::string_view text, TimeBucket &by);
// --since, --until: a time stamp as the log's, or a date alone.
std::optional<int64_t> parseTimeLimit(std::string_view text);

// Reads every log in order ("-" for standard input) and prints the summary.
int listRefusals(const RefusalOptions &options, const std::vector<std::string> &logPaths);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
