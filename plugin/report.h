// The rejection report: a log line with a hex dump of the whole message, and
// a page to all wizards, each governed by its own setting bit.
#ifndef MSGSIEVE_PLUGIN_REPORT_H
#define MSGSIEVE_PLUGIN_REPORT_H

#include <cstdint>

#include "host_abi.h"
#include "plugin_limits.h"
#include "report_text.h"
#include "storage.h"

// The tag of every line the plug-in writes to the host's log.
using reporttext::logTag;

using limits::userNameBufferSize;

// Reports message as refused for reason; user may be null behind userRef.
void makeLogEntry(UserRef userRef, const PluginStorage *storage, const MessageRecord *message, const char *reason);

// Fills name with the user's name as a C string, or "**no user**" for null.
void getCUserName(char name[userNameBufferSize], const UserRecord *user);

#endif  // MSGSIEVE_PLUGIN_REPORT_H
