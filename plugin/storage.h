// The plug-in's whole state: the record that the host keeps for it between
// calls, allocated once at start-up.
#ifndef MSGSIEVE_PLUGIN_STORAGE_H
#define MSGSIEVE_PLUGIN_STORAGE_H

#include <cstdint>

#include "host_abi.h"

struct PluginStorage {
  uint32_t flags;       // the on/off settings, one bit each (the bits are in settings.h)
  int32_t maxBlowThru;  // the largest 'blow' payload accepted; always > 0
};

#endif  // MSGSIEVE_PLUGIN_STORAGE_H
