/* A test-only build that is msgsieve.so with one more rule: it refuses every
 * 'pong', reported as msgsieve reports a refusal. Everything else (start-up,
 * every other message, shut-down) goes to msgsieve.so itself, loaded beside
 * it, so that the two builds differ in exactly that one type. */
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include "host_abi.h"

struct StricterStorage {
  void *library;
  HandleMessageFn handle;
  ShutdownServerPluginFn shutdown;
  PluginStorage *inner;
};

static const uint32_t pongType = 0x706F6E67U; /* 'pong' */

PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  struct StricterStorage *storage = (struct StricterStorage *)NewPtrClear((int32_t)sizeof *storage);
  if (storage == 0) return 0;
  storage->library = dlopen(MSGSIEVE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  InitializeServerPluginFn initialize = 0;
  if (storage->library != 0) {
    void *symbol = dlsym(storage->library, "initializeServerPlugin");
    memcpy(&initialize, &symbol, sizeof initialize);
    symbol = dlsym(storage->library, "handleMessage");
    memcpy(&storage->handle, &symbol, sizeof storage->handle);
    symbol = dlsym(storage->library, "shutdownServerPlugin");
    memcpy(&storage->shutdown, &symbol, sizeof storage->shutdown);
  }
  if (initialize == 0 || storage->handle == 0 || storage->shutdown == 0) {
    FormattedLogMessage(0, "stricter", "cannot load %s", MSGSIEVE_PLUGIN_PATH);
    return (PluginStorage *)storage;
  }
  storage->inner = initialize(hostValue, argc, argv);
  return (PluginStorage *)storage;
}

MessageRecord *handleMessage(UserRef user, PluginStorage *plugin, MessageRecord *message) {
  struct StricterStorage *storage = (struct StricterStorage *)plugin;
  uint32_t type;
  memcpy(&type, message, sizeof type);
  if (type == pongType) {
    FormattedLogMessage(*user, "msgsieve", "Message '%s' rejected, %s", "pong", "pong refused by the stricter build");
    return 0;
  }
  if (storage == 0 || storage->handle == 0) return message;
  return storage->handle(user, storage->inner, message);
}

void shutdownServerPlugin(void *hostValue, PluginStorage *plugin) {
  struct StricterStorage *storage = (struct StricterStorage *)plugin;
  if (storage == 0) return;
  if (storage->shutdown != 0) storage->shutdown(hostValue, storage->inner);
  if (storage->library != 0) dlclose(storage->library);
  DisposePtr(storage);
}
