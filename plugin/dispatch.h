// The dispatch of each message to the rule for its type code.
#ifndef MSGSIEVE_PLUGIN_DISPATCH_H
#define MSGSIEVE_PLUGIN_DISPATCH_H

#include <cstdint>

#include "host_abi.h"
#include "storage.h"

namespace dispatch {

// A screener tests the head of its rule, applies the rule to a message and
// acts on its verdict. There is one screener per rule, and handleMessage ends
// by calling it. Hot path: see bench/README.md.
using Screener = MessageRecord *(*)(UserRef userRef, PluginStorage *storage, MessageRecord *message);

// Returns the screener of typeCode: its rule's, or the refusal of unknown
// types.
Screener screenerOf(uint32_t typeCode);

}  // namespace dispatch

#endif  // MSGSIEVE_PLUGIN_DISPATCH_H
