// msgsieve-host refusals: a host's log read back into the plug-in's refusals.
#ifndef MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
#define MSGSIEVE_TOOLS_REFUSALS_COMMAND_H

#include <string>
#include <vector>

#include "summary.h"

namespace hosttool {

struct Options;

// Reads every log in order ("-" for standard input) and prints the summary.
// Its options: --write-capture, --format, --by, --since, --until.
int listRefusals(const Options &options, const std::vector<std::string> &logPaths);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
