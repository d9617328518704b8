// msgsieve-host compare: one capture through two sides, message by message,
// and the messages the two treat differently.
#ifndef MSGSIEVE_TOOLS_COMPARE_COMMAND_H
#define MSGSIEVE_TOOLS_COMPARE_COMMAND_H

#include "options.h"

namespace hosttool {

// Side A is the plug-in and parameters of --plugin and --param; side B is
// another plug-in (--against), other parameters (--against-param) or both,
// and with neither the live verdicts a version 2 capture recorded.
// Exit status: 0 when no message differs, 1 when some do, 2 for a bad
// command line, a side that cannot be loaded or a capture or output file
// that cannot be used to its end.
const Command &compareCommand();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_COMPARE_COMMAND_H
