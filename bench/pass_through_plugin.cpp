// A plug-in that screens nothing: every message goes straight back. Built with
// the real plug-in's flags, it is what the call alone costs a host.
#include <cstdint>

#include "host_abi.h"

#define PASS_THROUGH_EXPORT extern "C" __attribute__((visibility("default")))

struct PluginStorage {
  uint32_t unused;
};

PASS_THROUGH_EXPORT PluginStorage *initializeServerPlugin(void * /*hostValue*/, int32_t /*argc*/, char ** /*argv*/) {
  return static_cast<PluginStorage *>(NewPtrClear(static_cast<int32_t>(sizeof(PluginStorage))));
}

PASS_THROUGH_EXPORT MessageRecord *handleMessage(UserRef /*userRef*/, PluginStorage * /*storage*/,
                                                 MessageRecord *message) {
  return message;
}

PASS_THROUGH_EXPORT void shutdownServerPlugin(void * /*hostValue*/, PluginStorage *storage) { DisposePtr(storage); }
