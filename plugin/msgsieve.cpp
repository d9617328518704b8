// The plug-in's boundary with the host: the three entry points, the start-up
// parameters, word matching and the dispatch of each message to its rule.
#include "msgsieve.h"

#include <cstring>

#include "payload.h"
#include "records.h"
#include "report.h"
#include "rules.h"
#include "simple_rules.h"
#include "storage.h"

#define MSGSIEVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char logTag[] = "msgsieve";
constexpr char disasterTag[] = "DISASTER: ";

// Letters and digits of the POSIX locale; bytes 128 to 255 never qualify.
bool isWordCharacter(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

char foldCase(char character) {
  return (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
}

// White space as strtol skips it in the POSIX locale.
bool isStrtolSpace(char character) { return character == ' ' || (character >= '\t' && character <= '\r'); }

// Applies one keyword/value pair of the start-up parameters.
void applyParameter(PluginStorage *storage, const char *keyword, const char *value) {
  for (const settings::BitSetting &setting : settings::bitSettings) {
    if (wordCmp(keyword, setting.keyword) == 0) {
      applyOnOff(storage, setting.bit, value);
      return;
    }
  }
  if (wordCmp(keyword, settings::maxBlowThruKeyword) == 0) {
    const int32_t limit = parseDecimalInt32(value);
    if (limit > 0) {
      storage->maxBlowThru = limit;
    } else {
      FormattedLogMessage(nullptr, logTag, "bad maxblowthru: %s", value);
    }
    return;
  }
  FormattedLogMessage(nullptr, logTag, "bad keyword in parms: %s", keyword);
}

using Rule = Verdict (*)(const Screening &);

struct DispatchEntry {
  uint32_t typeCode;
  Rule rule;
  const simple::SimpleRule *simpleRule;  // the row of a simple code, else null
};

// The type codes whose rules are not rows of simple_rules.h.
constexpr DispatchEntry familyRules[] = {
    {fourCharCode("blow"), screenBlowThru, nullptr},       {fourCharCode("draw"), screenDraw, nullptr},
    {fourCharCode("rAst"), screenRoomAsset, nullptr},      {fourCharCode("regi"), screenLogon, nullptr},
    {fourCharCode("sInf"), screenExtendedInfo, nullptr},   {fourCharCode("talk"), screenTalk, nullptr},
    {fourCharCode("whis"), screenWhisper, nullptr},        {fourCharCode("xtlk"), screenEncodedTalk, nullptr},
    {fourCharCode("xwis"), screenEncodedWhisper, nullptr},
};

constexpr size_t familyRuleCount = sizeof familyRules / sizeof familyRules[0];
constexpr size_t ruleCount = familyRuleCount + simple::simpleCodeCount;
static_assert(ruleCount == 41, "41 type codes have rules");

// Every type code with a rule: the family rules, then each code of each
// simple row with its row.
struct DispatchTable {
  DispatchEntry entries[ruleCount];
};

constexpr DispatchTable makeDispatchTable() {
  DispatchTable table{};
  size_t next = 0;
  for (const DispatchEntry &entry : familyRules) {
    table.entries[next++] = entry;
  }
  for (const simple::SimpleRule &row : simple::simpleRules) {
    for (const uint32_t typeCode : row.typeCodes) {
      if (typeCode != 0) {
        table.entries[next++] = DispatchEntry{typeCode, screenSimpleMessage, &row};
      }
    }
  }
  return table;
}
constexpr DispatchTable dispatchTable = makeDispatchTable();

constexpr bool codesAreDistinct() {
  for (size_t index = 0; index < ruleCount; ++index) {
    for (size_t other = index + 1; other < ruleCount; ++other) {
      if (dispatchTable.entries[index].typeCode == dispatchTable.entries[other].typeCode) {
        return false;
      }
    }
  }
  return true;
}
static_assert(codesAreDistinct(), "each type code has one rule");

Verdict refuseUnknownType(const Screening & /*screening*/) { return refused(unknownTypeReason); }

// Every message is dispatched, and a search over the table costs a mispredicted
// branch or two per message on a mixed stream. Instead a multiplicative hash
// that puts each of the codes in a slot of its own picks the one candidate,
// and a single comparison accepts or refuses it. The entry carries a simple
// rule's row too, so that the rule need not look its code up again.
constexpr uint32_t slotBits = 8;
constexpr size_t slotCount = size_t{1} << slotBits;

constexpr uint32_t slotOf(uint32_t typeCode, uint32_t multiplier) {
  return static_cast<uint32_t>(typeCode * multiplier) >> (32U - slotBits);
}

constexpr bool separatesEveryCode(uint32_t multiplier) {
  bool taken[slotCount] = {};
  for (const DispatchEntry &entry : dispatchTable.entries) {
    const uint32_t slot = slotOf(entry.typeCode, multiplier);
    if (taken[slot]) {
      return false;
    }
    taken[slot] = true;
  }
  return true;
}

// The first odd multiplier of a fixed sequence that separates every code.
constexpr uint32_t findSlotMultiplier() {
  uint32_t multiplier = 0x9E3779B1U;
  while (!separatesEveryCode(multiplier)) {
    multiplier = (multiplier * 1664525U + 1013904223U) | 1U;
  }
  return multiplier;
}
constexpr uint32_t slotMultiplier = findSlotMultiplier();

constexpr DispatchEntry unknownType{0, refuseUnknownType, nullptr};

// Each code's entry in its own slot; an empty slot holds the refusal of
// unknown types, so the probe is one load with no further indirection.
struct SlotTable {
  DispatchEntry entries[slotCount];
};

constexpr SlotTable makeSlotTable() {
  SlotTable table{};
  for (DispatchEntry &slot : table.entries) {
    slot = unknownType;
  }
  for (const DispatchEntry &entry : dispatchTable.entries) {
    table.entries[slotOf(entry.typeCode, slotMultiplier)] = entry;
  }
  return table;
}
constexpr SlotTable slotTable = makeSlotTable();

// The entry of typeCode, or the refusal of unknown types.
const DispatchEntry &findEntry(uint32_t typeCode) {
  const DispatchEntry &candidate = slotTable.entries[slotOf(typeCode, slotMultiplier)];
  return candidate.typeCode == typeCode ? candidate : unknownType;
}

constexpr bool findsEveryRule() {
  for (const DispatchEntry &entry : dispatchTable.entries) {
    const DispatchEntry &candidate = slotTable.entries[slotOf(entry.typeCode, slotMultiplier)];
    if (candidate.typeCode != entry.typeCode || candidate.rule != entry.rule ||
        candidate.simpleRule != entry.simpleRule) {
      return false;
    }
  }
  return true;
}
static_assert(findsEveryRule(), "every type code must reach its own rule");

// Only the encoded chat rules decode into the text buffer.
constexpr bool decodesChatText(uint32_t typeCode) {
  return typeCode == fourCharCode("xtlk") || typeCode == fourCharCode("xwis");
}

}  // namespace

uint32_t wordLength(const char *text) {
  uint32_t length = 0;
  while (isWordCharacter(text[length])) {
    ++length;
  }
  return length;
}

int wordCmp(const char *first, const char *second) {
  const uint32_t firstLength = wordLength(first);
  const uint32_t secondLength = wordLength(second);
  if (firstLength < secondLength) {
    return -1;
  }
  if (firstLength > secondLength) {
    return 1;
  }
  for (uint32_t index = 0; index < firstLength; ++index) {
    if (foldCase(first[index]) != foldCase(second[index])) {
      return 1;
    }
  }
  return 0;
}

const char *nextWord(const char *text) {
  while (*text == ' ') {
    ++text;
  }
  return *text == '\0' ? nullptr : text;
}

int32_t parseDecimalInt32(const char *text) {
  while (isStrtolSpace(*text)) {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Accumulate the magnitude in 64 bits and stop growing once past the limit,
  // so the saturation is the same whatever the width of long.
  constexpr int64_t magnitudeLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  while (*text >= '0' && *text <= '9') {
    if (magnitude <= magnitudeLimit) {
      magnitude = magnitude * 10 + (*text - '0');
    }
    ++text;
  }
  if (negative) {
    return magnitude >= magnitudeLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  }
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

void applyOnOff(PluginStorage *storage, uint32_t bit, const char *value) {
  if (value != nullptr && wordCmp(value, "on") == 0) {
    storage->flags |= bit;
  }
  if (value != nullptr && wordCmp(value, "off") == 0) {
    storage->flags &= ~bit;
  }
}

void freeStorage(PluginStorage *storage) { DisposePtr(storage); }

MSGSIEVE_EXPORT PluginStorage *initializeServerPlugin(void * /*hostValue*/, int32_t argc, char **argv) {
  auto *storage = static_cast<PluginStorage *>(NewPtrClear(static_cast<int32_t>(sizeof(PluginStorage))));
  if (storage == nullptr) {
    FormattedLogMessage(nullptr, disasterTag, "%s", "Unable to allocate storage for msgsieve plugin");
    return nullptr;
  }
  storage->flags = settings::defaultFlags;
  storage->maxBlowThru = settings::defaultMaxBlowThru;

  // Pairs start after the vector's first string; a trailing keyword is ignored.
  for (int32_t index = 1; argv != nullptr && index + 1 < argc; index += 2) {
    const char *keyword = argv[index];
    const char *value = argv[index + 1];
    if (keyword != nullptr && value != nullptr) {
      applyParameter(storage, keyword, value);
    }
  }

  FormattedLogMessage(nullptr, logTag,
                      "msgsieve version 2.0.1: log %s, page %s, debugextendedinfo %s, frienfinder %s, maxblowthru %d ",
                      settings::onOff(storage, settings::logBit), settings::onOff(storage, settings::pageBit),
                      settings::onOff(storage, settings::debugExtendedInfoBit),
                      settings::onOff(storage, settings::friendFinderBit), static_cast<int>(storage->maxBlowThru));
  return storage;
}

MSGSIEVE_EXPORT MessageRecord *handleMessage(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  if (storage == nullptr || message == nullptr) {
    return message;
  }
  const MessageHeader header = readMessageHeader(message);
  const DispatchEntry &entry = findEntry(header.typeCode);
  // The text buffer is zeroed for every rule that can see it; the others get
  // none, so the common messages skip the 256 stores.
  char chatText[chatTextBufferSize];
  const bool decodes = decodesChatText(header.typeCode);
  if (decodes) {
    std::memset(chatText, 0, sizeof chatText);
  }
  const Screening screening{
      userRef,
      userRef != nullptr ? *userRef : nullptr,
      storage,
      message,
      header.typeCode,
      payloadOf(message, header.length),
      decodes ? chatText : nullptr,
      entry.simpleRule,
  };
  // Most messages are simple: a direct call for them leaves the indirect one
  // to the few other families.
  const Verdict verdict = entry.simpleRule != nullptr ? screenSimpleMessage(screening) : entry.rule(screening);
  switch (verdict.outcome) {
    case Outcome::pass:
      return message;
    case Outcome::refuse:
      makeLogEntry(userRef, storage, message, verdict.reason);
      return nullptr;
    case Outcome::drop:
      break;
  }
  return nullptr;
}

MSGSIEVE_EXPORT void shutdownServerPlugin(void * /*hostValue*/, PluginStorage *storage) {
  if (storage != nullptr) {
    freeStorage(storage);
  }
}
