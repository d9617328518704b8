// msgsieve-host compare: one capture through two sides, message by message,
// and the messages the two treat differently.
#ifndef MSGSIEVE_TOOLS_COMPARE_COMMAND_H
#define MSGSIEVE_TOOLS_COMPARE_COMMAND_H

#include <optional>
#include <string>

#include "cli.h"

namespace hosttool {

// What compare takes beyond the options the commands share. Side A is the
// plug-in and parameters of --plugin and --param; side B is another plug-in,
// other parameters or both, and with neither the live verdicts the capture
// recorded.
struct CompareOptions {
  std::optional<std::string> againstPath;       // --against: side B's plug-in (default: side A's)
  std::optional<Parameters> againstParameters;  // --against-param: side B's parameters (default: side A's)
  bool reports = false;                         // --reports: every host call that reaches someone too
  bool json = false;                            // --format=json
  std::string writeCapturePath;                 // -w: the messages that differ go here
};

// Exit status: 0 when no message differs, 1 when some do, 2 for a bad
// command line, a side that cannot be loaded or a capture or output file
// that cannot be used to its end.
int compareCaptures(const Options &options, const CompareOptions &compare, const std::string &capturePath);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_COMPARE_COMMAND_H
