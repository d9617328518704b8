// The operator commands of the chat. A command begins with a backquote or an
// apostrophe; it shows or changes the settings and is answered privately to
// the sender.
#ifndef MSGSIEVE_PLUGIN_OPERATOR_COMMANDS_H
#define MSGSIEVE_PLUGIN_OPERATOR_COMMANDS_H

#include "host_abi.h"
#include "storage.h"

// Returns non-zero when text (NUL-terminated) was a command that has been
// carried out and answered, so that the message must not reach the room, and
// 0 otherwise.
int isCommandExecuted(UserRef userRef, PluginStorage *storage, const char *text);

// Sends the usage text to the sender.
void giveHelp(UserRef userRef);

#endif  // MSGSIEVE_PLUGIN_OPERATOR_COMMANDS_H
