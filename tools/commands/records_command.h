// msgsieve-host records: the records of captures listed, counted or sliced.
#ifndef MSGSIEVE_TOOLS_RECORDS_COMMAND_H
#define MSGSIEVE_TOOLS_RECORDS_COMMAND_H

#include "options.h"

namespace hosttool {

// Reads every capture in order (a recorder's ring oldest first; "-" for
// standard input) as one. Its options: --since, --until, --sender, --room,
// --type, --verdict, --first, --count, --format, --write-capture.
const Command &recordsCommand();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_RECORDS_COMMAND_H
