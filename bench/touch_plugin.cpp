// The least any screen must do, as a plug-in built like the real one: read
// the header and look at every payload byte once, then give the message back.
#include <cstdint>
#include <cstring>

#include "host_abi.h"

#define TOUCH_EXPORT extern "C" __attribute__((visibility("default")))

struct PluginStorage {
  uint32_t lastNulSeen;  // written so the scan cannot be optimised away
};

TOUCH_EXPORT PluginStorage *initializeServerPlugin(void * /*hostValue*/, int32_t /*argc*/, char ** /*argv*/) {
  return static_cast<PluginStorage *>(NewPtrClear(static_cast<int32_t>(sizeof(PluginStorage))));
}

TOUCH_EXPORT MessageRecord *handleMessage(UserRef /*userRef*/, PluginStorage *storage, MessageRecord *message) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  uint32_t length = 0;
  std::memcpy(&length, bytes + 4, sizeof length);
  storage->lastNulSeen = std::memchr(bytes + 12, 0, length) != nullptr ? 1U : 0U;
  return message;
}

TOUCH_EXPORT void shutdownServerPlugin(void * /*hostValue*/, PluginStorage *storage) { DisposePtr(storage); }
