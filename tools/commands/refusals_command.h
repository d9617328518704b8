// msgsieve-host refusals: a host's log read back into the plug-in's refusals.
#ifndef MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
#define MSGSIEVE_TOOLS_REFUSALS_COMMAND_H

#include <string>

#include "options.h"

namespace hosttool {

// Reads every log in order ("-" for standard input) and prints the summary.
const Command &refusalsCommand();

// The options that read a log as refusals does, for the commands that do:
// the senders by a pattern, and the lines' time stamps by a format.
extern const OptionSpec userPatternOption;
OptionRow timeFormatRow(std::string &format);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
