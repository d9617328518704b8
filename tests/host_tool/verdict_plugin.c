/* A plug-in whose verdicts follow the type code, so that the host tool's
 * counting can be checked apart from the real rules:
 *   'pass' passes, 'drop' drops quietly, 'refX' is refused with the reason
 *   "reason X" (logged), 'page' is refused by a page alone, and 'trac' is
 *   traced in the log and then dropped.
 * Built without shutdownServerPlugin it stands for a plug-in that lacks an
 * entry point. */
#include <stdint.h>
#include <string.h>

#include "host_abi.h"

static uint32_t typeOf(const MessageRecord *message) {
  uint32_t type;
  memcpy(&type, message, sizeof type);
  return type;
}

static uint32_t code(const char *characters) {
  return (uint32_t)(unsigned char)characters[0] << 24U | (uint32_t)(unsigned char)characters[1] << 16U |
         (uint32_t)(unsigned char)characters[2] << 8U | (uint32_t)(unsigned char)characters[3];
}

PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  (void)hostValue;
  (void)argc;
  (void)argv;
  return (PluginStorage *)NewPtrClear(4);
}

MessageRecord *handleMessage(UserRef user, PluginStorage *storage, MessageRecord *message) {
  const uint32_t type = typeOf(message);
  (void)storage;
  if (type == code("pass")) return message;
  if ((type & 0xFFFFFF00U) == (code("refX") & 0xFFFFFF00U)) {
    FormattedLogMessage(*user, "test", "Message '%s' rejected, reason %c", "refX", (char)(type & 0xFFU));
    return 0;
  }
  if (type == code("page")) {
    WizGlobalMessage("Message %s from %s rejected, %s", "page", "someone", "paged reason");
    return 0;
  }
  if (type == code("trac")) {
    FormattedLogMessage(*user, "test", "Message '%s' rejected, %s", "trac", "NOT: **debug log**");
    return 0;
  }
  return 0;
}

#ifndef VERDICT_PLUGIN_INCOMPLETE
void shutdownServerPlugin(void *hostValue, PluginStorage *storage) {
  (void)hostValue;
  DisposePtr(storage);
}
#endif
