/* A plug-in whose verdicts follow the type code, so that the host tool's
 * counting can be checked apart from the real rules:
 *   'pass' passes, 'drop' drops quietly, 'refX' is refused with the reason
 *   "reason X" (logged), 'page' is refused by a page alone, and 'trac' is
 *   traced in the log and then dropped; 'shrk' passes after cutting the file
 *   named by the start-up pair "truncate PATH" to the length in its u32
 *   payload (a capture that shrinks while it is replayed); 'exit' ends the
 *   process with exit() and the status in its first payload byte, 'abrt'
 *   with abort(), 'segv' with a fault (a plug-in that dies while screening).
 * The start-up pair "disaster TEXT" logs TEXT with the DISASTER tag, as a
 * plug-in that cannot work does.
 * Built without shutdownServerPlugin it stands for a plug-in that lacks an
 * entry point. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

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

/* The file 'shrk' cuts. Kept apart from the storage, so that the storage
 * stays the 4 bytes the transcripts of the tests show. */
static char truncatePath[512];

/* A store through a null pointer: a real fault, which the sanitizers of a
 * test build would otherwise report themselves before it happened. */
__attribute__((no_sanitize("address", "undefined"))) static void fault(void) {
  volatile int *nowhere = 0;
  *nowhere = 1;
}

PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  (void)hostValue;
  truncatePath[0] = '\0';
  for (int32_t index = 1; index + 1 < argc; index += 2) {
    if (strcmp(argv[index], "disaster") == 0) FormattedLogMessage(0, "DISASTER: ", "%s", argv[index + 1]);
    if (strcmp(argv[index], "truncate") == 0 && strlen(argv[index + 1]) < sizeof truncatePath) {
      strcpy(truncatePath, argv[index + 1]);
    }
  }
  return (PluginStorage *)NewPtrClear(4);
}

MessageRecord *handleMessage(UserRef user, PluginStorage *storage, MessageRecord *message) {
  const uint32_t type = typeOf(message);
  (void)storage;
  if (type == code("pass")) return message;
  if (type == code("exit")) {
    uint32_t length = 0;
    memcpy(&length, (const unsigned char *)message + 4, sizeof length);
    exit(length > 0 ? ((const unsigned char *)message)[12] : 0);
  }
  if (type == code("abrt")) abort();
  if (type == code("segv")) fault();
  if (type == code("shrk")) {
    uint32_t length = 0;
    memcpy(&length, (const unsigned char *)message + 12, sizeof length);
    // A failed shortening shows in the test that asked for it; the result is
    // looked at only because FORTIFY builds insist.
    if (truncatePath[0] != '\0' && truncate(truncatePath, (off_t)length) != 0) return message;
    return message;
  }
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
