// msgsieve-host replay: a capture screened message by message, then a summary.
#ifndef MSGSIEVE_TOOLS_REPLAY_COMMAND_H
#define MSGSIEVE_TOOLS_REPLAY_COMMAND_H

#include <string>

#include "cli.h"

namespace hosttool {

int replayCapture(const Options &options, const std::string &capturePath);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REPLAY_COMMAND_H
