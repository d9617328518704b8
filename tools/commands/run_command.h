// msgsieve-host run: a scenario, line by line, with every host call printed.
#ifndef MSGSIEVE_TOOLS_RUN_COMMAND_H
#define MSGSIEVE_TOOLS_RUN_COMMAND_H

#include "options.h"

namespace hosttool {

// Runs a scenario and prints the verdict and every host call for each message.
const Command &runCommand();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_RUN_COMMAND_H
