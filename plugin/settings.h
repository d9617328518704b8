// The settings as the start-up parameters and the operator commands name
// them: four on/off settings kept as bits of PluginStorage::flags, and the
// 'blow' size limit.
#ifndef MSGSIEVE_PLUGIN_SETTINGS_H
#define MSGSIEVE_PLUGIN_SETTINGS_H

#include <cstdint>

#include "storage.h"

namespace settings {

inline constexpr uint32_t logBit = 1;
inline constexpr uint32_t pageBit = 2;
inline constexpr uint32_t debugExtendedInfoBit = 4;
inline constexpr uint32_t friendFinderBit = 8;

inline constexpr uint32_t defaultFlags = logBit;
inline constexpr int32_t defaultMaxBlowThru = 32767;

// A setting and the keyword that names it. The on/off settings have their
// bit; maxblowthru, which holds a number, has none.
struct Setting {
  char keyword[20];
  uint32_t bit;
};

inline constexpr uint32_t noBit = 0;

inline constexpr Setting allSettings[] = {
    {"log", logBit},
    {"page", pageBit},
    {"debugextendedinfo", debugExtendedInfoBit},
    {"friendfinder", friendFinderBit},
    {"maxblowthru", noBit},
};

// Returns the setting whose keyword is the word at the start of word, in any
// case, or null when no setting has that name.
const Setting *findSetting(const char *word);

// Sets the bit when value is the word "on" and clears it when value is
// "off"; a null or any other value leaves it as it is.
void applyOnOff(PluginStorage *storage, uint32_t bit, const char *value);

// Reads a new maxblowthru from value. Only a number above 0 is taken; the
// result says whether it was.
bool applyMaxBlowThru(PluginStorage *storage, const char *value);

inline const char *onOff(const PluginStorage *storage, uint32_t bit) {
  return (storage->flags & bit) != 0 ? "on" : "off";
}

}  // namespace settings

#endif  // MSGSIEVE_PLUGIN_SETTINGS_H
