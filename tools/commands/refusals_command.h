// msgsieve-host refusals: a host's log read back into the plug-in's refusals.
#ifndef MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
#define MSGSIEVE_TOOLS_REFUSALS_COMMAND_H

#include "options.h"

namespace hosttool {

// Reads every log in order ("-" for standard input) and prints the summary.
const Command &refusalsCommand();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REFUSALS_COMMAND_H
