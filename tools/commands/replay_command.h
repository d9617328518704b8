// msgsieve-host replay: a capture screened message by message, then a summary.
#ifndef MSGSIEVE_TOOLS_REPLAY_COMMAND_H
#define MSGSIEVE_TOOLS_REPLAY_COMMAND_H

#include "options.h"

namespace hosttool {

// Screens a capture and prints a summary per type code.
const Command &replayCommand();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REPLAY_COMMAND_H
