// How the tool tells the operator of a fault: one line on standard error,
// "msgsieve-host: what".
#ifndef MSGSIEVE_TOOLS_COMPLAIN_H
#define MSGSIEVE_TOOLS_COMPLAIN_H

#include <string>

namespace hosttool {

// Prints "msgsieve-host: what" on standard error.
void complain(const std::string &what);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_COMPLAIN_H
