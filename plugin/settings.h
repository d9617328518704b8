// The settings as the start-up parameters and the operator commands name
// them: four on/off settings kept as bits of PluginStorage::flags, and the
// 'blow' size limit. Both ways of changing them and both lines that show
// them walk the one table below.
#ifndef MSGSIEVE_PLUGIN_SETTINGS_H
#define MSGSIEVE_PLUGIN_SETTINGS_H

#include <cstdint>

#include "plugin_limits.h"
#include "storage.h"

namespace settings {

inline constexpr uint32_t logBit = 1;
inline constexpr uint32_t pageBit = 2;
inline constexpr uint32_t debugExtendedInfoBit = 4;
inline constexpr uint32_t friendFinderBit = 8;

inline constexpr uint32_t defaultFlags = logBit;
inline constexpr int32_t defaultMaxBlowThru = 32767;

// How a setting keeps its value.
enum class Kind : uint8_t {
  onOff,        // a bit of flags
  maxBlowThru,  // the number in maxBlowThru
};

// A setting, the keyword that names it, and its name in the start-up line,
// which has always spelt friendfinder "frienfinder": log watchers look for
// the line as it is.
struct Setting {
  char keyword[limits::settingNameSize];
  char startUpName[limits::settingNameSize];
  Kind kind;
  uint32_t bit;  // of an on/off setting
};

inline constexpr uint32_t noBit = 0;

inline constexpr Setting allSettings[] = {
    {"log", "log", Kind::onOff, logBit},
    {"page", "page", Kind::onOff, pageBit},
    {"debugextendedinfo", "debugextendedinfo", Kind::onOff, debugExtendedInfoBit},
    {"friendfinder", "frienfinder", Kind::onOff, friendFinderBit},
    {"maxblowthru", "maxblowthru", Kind::maxBlowThru, noBit},
};

// What became of a keyword and its value.
enum class Applied : uint8_t {
  taken,           // the setting is changed, or kept where an on/off value is neither word
  badValue,        // a maxblowthru that is not a number above 0; the setting is kept
  unknownKeyword,  // no setting has that name
};

// Applies value to the setting whose keyword is the word at the start of
// keyword, in any case. An on/off setting is set by the word "on" and cleared
// by "off"; maxblowthru takes a number above 0. A null value changes nothing.
Applied applySetting(PluginStorage *storage, const char *keyword, const char *value);

// The two lines that show every setting: the one logged at start-up and the
// one an operator is answered with.
enum class Line : uint8_t { startUp, status };

struct SettingsLine {
  char text[limits::settingsLineSize];
};

// Writes the line, each setting in the order of the table.
void writeSettingsLine(const PluginStorage *storage, Line line, SettingsLine &out);

inline const char *onOff(const PluginStorage *storage, uint32_t bit) {
  return (storage->flags & bit) != 0 ? "on" : "off";
}

}  // namespace settings

#endif  // MSGSIEVE_PLUGIN_SETTINGS_H
