// Finding a setting by its keyword, changing it from a word, and the lines
// that show them all.
#include "settings.h"

#include <cstddef>

#include "words.h"

namespace settings {
namespace {

constexpr char startUpOpening[] = "msgsieve version 2.0.1: ";
constexpr char statusOpening[] = "msgsieve: ";

constexpr size_t lengthOf(const char *text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

// The longest line the settings can make: the longer opening, each setting
// by its longer name with "off" or the longest number, the separators, the
// closing blank and the NUL.
constexpr size_t longestSettingsLine() {
  size_t length = lengthOf(startUpOpening);
  for (const Setting &setting : allSettings) {
    const size_t keyword = lengthOf(setting.keyword);
    const size_t startUpName = lengthOf(setting.startUpName);
    length += sizeof ", " - 1 + (keyword > startUpName ? keyword : startUpName) + 1;
    length += setting.kind == Kind::onOff ? sizeof "off" - 1 : limits::int32TextSize - 1;
  }
  return length + 2;
}
static_assert(longestSettingsLine() <= limits::settingsLineSize, "every settings line fits its buffer");

const Setting *findSetting(const char *word) {
  for (const Setting &setting : allSettings) {
    if (wordCmp(word, setting.keyword) == 0) {
      return &setting;
    }
  }
  return nullptr;
}

void applyOnOff(PluginStorage *storage, uint32_t bit, const char *value) {
  if (wordCmp(value, "on") == 0) {
    storage->flags |= bit;
  }
  if (wordCmp(value, "off") == 0) {
    storage->flags &= ~bit;
  }
}

bool applyMaxBlowThru(PluginStorage *storage, const char *value) {
  const int32_t limit = parseDecimalInt32(value);
  if (limit <= 0) {
    return false;
  }
  storage->maxBlowThru = limit;
  return true;
}

// Appends to a line, never past its end; the line stays NUL-terminated.
struct LineWriter {
  char *next;
  char *last;  // the place of the terminating NUL when the line is full

  void append(const char *text) {
    for (; *text != '\0' && next != last; ++text, ++next) {
      *next = *text;
    }
    *next = '\0';
  }

  void appendDecimal(int32_t value) {
    char digits[limits::int32TextSize];
    char *first = digits + sizeof digits - 1;
    *first = '\0';
    // The magnitude as unsigned, so that the smallest int32_t has one too.
    uint32_t magnitude = value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
      *--first = static_cast<char>('0' + magnitude % 10U);
      magnitude /= 10U;
    } while (magnitude != 0);
    if (value < 0) {
      *--first = '-';
    }
    append(first);
  }
};

}  // namespace

Applied applySetting(PluginStorage *storage, const char *keyword, const char *value) {
  const Setting *setting = findSetting(keyword);
  if (setting == nullptr) {
    return Applied::unknownKeyword;
  }
  if (setting->kind == Kind::onOff) {
    if (value != nullptr) {
      applyOnOff(storage, setting->bit, value);
    }
    return Applied::taken;
  }
  return value != nullptr && applyMaxBlowThru(storage, value) ? Applied::taken : Applied::badValue;
}

void writeSettingsLine(const PluginStorage *storage, Line line, SettingsLine &out) {
  LineWriter writer{out.text, out.text + sizeof out.text - 1};
  *writer.next = '\0';
  writer.append(line == Line::startUp ? startUpOpening : statusOpening);
  const char *separator = "";
  for (const Setting &setting : allSettings) {
    writer.append(separator);
    writer.append(line == Line::startUp ? setting.startUpName : setting.keyword);
    writer.append(" ");
    if (setting.kind == Kind::onOff) {
      writer.append(onOff(storage, setting.bit));
    } else {
      writer.appendDecimal(storage->maxBlowThru);
    }
    separator = ", ";
  }
  // The start-up line has always ended in a blank.
  if (line == Line::startUp) {
    writer.append(" ");
  }
}

}  // namespace settings
