// The operator command language of the chat: commands that begin with a
// backquote or an apostrophe show and change the settings, and are answered
// privately to the sender.
#ifndef MSGSIEVE_PLUGIN_COMMANDS_H
#define MSGSIEVE_PLUGIN_COMMANDS_H

#include "host_abi.h"
#include "storage.h"

// Non-zero when text (NUL-terminated) was a command that has been carried out
// and answered, so the message must not reach the room; 0 otherwise.
int isCommandExecuted(UserRef userRef, PluginStorage *storage, const char *text);

// Sends the usage text to the sender.
void giveHelp(UserRef userRef);

#endif  // MSGSIEVE_PLUGIN_COMMANDS_H
