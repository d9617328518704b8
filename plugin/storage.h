// The plug-in's whole state: the settings record the host keeps between calls.
#ifndef MSGSIEVE_PLUGIN_STORAGE_H
#define MSGSIEVE_PLUGIN_STORAGE_H

#include <cstdint>

#include "host_abi.h"

struct PluginStorage {
  uint32_t flags;       // settingBit values below
  int32_t maxBlowThru;  // largest 'blow' payload accepted; always > 0
};

namespace settings {

inline constexpr uint32_t logBit = 1;
inline constexpr uint32_t pageBit = 2;
inline constexpr uint32_t debugExtendedInfoBit = 4;
inline constexpr uint32_t friendFinderBit = 8;

inline constexpr uint32_t defaultFlags = logBit;
inline constexpr int32_t defaultMaxBlowThru = 32767;

// An on/off setting as parameters and commands name it.
struct BitSetting {
  char keyword[20];
  uint32_t bit;
};

// In the order both the parameter parser and the command interpreter try them.
inline constexpr BitSetting bitSettings[] = {
    {"log", logBit},
    {"page", pageBit},
    {"debugextendedinfo", debugExtendedInfoBit},
    {"friendfinder", friendFinderBit},
};

inline constexpr char maxBlowThruKeyword[] = "maxblowthru";

inline const char *onOff(const PluginStorage *storage, uint32_t bit) {
  return (storage->flags & bit) != 0 ? "on" : "off";
}

}  // namespace settings

#endif  // MSGSIEVE_PLUGIN_STORAGE_H
