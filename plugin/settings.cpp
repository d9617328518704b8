// Finding a setting by its keyword and changing it from a word.
#include "settings.h"

#include "words.h"

namespace settings {

const Setting *findSetting(const char *word) {
  for (const Setting &setting : allSettings) {
    if (wordCmp(word, setting.keyword) == 0) {
      return &setting;
    }
  }
  return nullptr;
}

void applyOnOff(PluginStorage *storage, uint32_t bit, const char *value) {
  if (value != nullptr && wordCmp(value, "on") == 0) {
    storage->flags |= bit;
  }
  if (value != nullptr && wordCmp(value, "off") == 0) {
    storage->flags &= ~bit;
  }
}

bool applyMaxBlowThru(PluginStorage *storage, const char *value) {
  const int32_t limit = value != nullptr ? parseDecimalInt32(value) : 0;
  if (limit <= 0) {
    return false;
  }
  storage->maxBlowThru = limit;
  return true;
}

}  // namespace settings
