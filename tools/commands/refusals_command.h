// msgsieve-host refusals: a host's log read back into the plug-in's refusals.
#ifndef MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
#define MSGSIEVE_TOOLS_REFUSALS_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "summary.h"

namespace hosttool {

struct Options;

// Reads every log in order ("-" for standard input) and prints the summary.
// Its options: --write-capture, --format, --by, --since, --until.
int listRefusals(const Options &options, const std::vector<std::string> &logPaths);

// The time an option such as --since names, in microseconds since the epoch,
// in the forms refusals reads (every command that limits by time takes
// these); limit stays unset when the option is not given. False, having
// complained and named the forms, for a text that is no time.
bool parseTimeLimit(const Options &options, const char *name, std::optional<int64_t> &limit);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
