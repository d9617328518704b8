// msgsieve-host watch: follows host logs as they grow and counts the
// plug-in's refusals live, for a terminal, JSON lines and Prometheus.
#ifndef MSGSIEVE_TOOLS_WATCH_COMMAND_H
#define MSGSIEVE_TOOLS_WATCH_COMMAND_H

#include "options.h"

namespace hosttool {

const Command &watchCommand();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_WATCH_COMMAND_H
