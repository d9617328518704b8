/* A test-only plug-in that tells its loads apart: it keeps a count of the
 * storages made in this loaded copy of it (a global, as a careless plug-in
 * might keep), passes every message to the first storage and refuses every
 * one to a later storage with the reason "storage N of one load". Two sides
 * of one load thus differ on every message; two loads apart never do. */
#include <stdint.h>
#include <string.h>

#include "host_abi.h"

static int32_t storagesMade;

PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  (void)hostValue;
  (void)argc;
  (void)argv;
  PluginStorage *storage = (PluginStorage *)NewPtrClear((int32_t)sizeof storagesMade);
  ++storagesMade;
  if (storage != 0) memcpy(storage, &storagesMade, sizeof storagesMade);
  return storage;
}

MessageRecord *handleMessage(UserRef user, PluginStorage *storage, MessageRecord *message) {
  int32_t index = 0;
  if (storage == 0) return message;
  memcpy(&index, storage, sizeof index);
  if (index == 1) return message;
  FormattedLogMessage(*user, "test", "Message '%s' rejected, storage %d of one load", "inst", index);
  return 0;
}

void shutdownServerPlugin(void *hostValue, PluginStorage *storage) {
  (void)hostValue;
  DisposePtr(storage);
}
