// The plug-in's boundary with the host: the three entry points, the start-up
// parameters, word matching and the dispatch of each message to its rule.
#include "msgsieve.h"

#include <cstring>

#include "payload.h"
#include "records.h"
#include "report.h"
#include "rules.h"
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

struct DispatchEntry {
  uint32_t typeCode;
  Verdict (*rule)(const Screening &);
};

// Every type code with a rule, sorted by code for the binary search.
constexpr DispatchEntry dispatchTable[] = {
    {fourCharCode("autr"), screenSimpleMessage},  {fourCharCode("blow"), screenBlowThru},
    {fourCharCode("bye "), screenSimpleMessage},  {fourCharCode("coLs"), screenSimpleMessage},
    {fourCharCode("dPrp"), screenSimpleMessage},  {fourCharCode("draw"), screenDraw},
    {fourCharCode("gmsg"), screenSimpleMessage},  {fourCharCode("kill"), screenSimpleMessage},
    {fourCharCode("lock"), screenSimpleMessage},  {fourCharCode("mPrp"), screenSimpleMessage},
    {fourCharCode("nPrp"), screenSimpleMessage},  {fourCharCode("nRom"), screenSimpleMessage},
    {fourCharCode("navR"), screenSimpleMessage},  {fourCharCode("opSd"), screenSimpleMessage},
    {fourCharCode("opSn"), screenSimpleMessage},  {fourCharCode("pLoc"), screenSimpleMessage},
    {fourCharCode("ping"), screenSimpleMessage},  {fourCharCode("pong"), screenSimpleMessage},
    {fourCharCode("qAst"), screenSimpleMessage},  {fourCharCode("qFil"), screenSimpleMessage},
    {fourCharCode("rAst"), screenRoomAsset},      {fourCharCode("rLst"), screenSimpleMessage},
    {fourCharCode("regi"), screenLogon},          {fourCharCode("rmsg"), screenSimpleMessage},
    {fourCharCode("sInf"), screenExtendedInfo},   {fourCharCode("sRom"), screenSimpleMessage},
    {fourCharCode("sSta"), screenSimpleMessage},  {fourCharCode("smsg"), screenSimpleMessage},
    {fourCharCode("susr"), screenSimpleMessage},  {fourCharCode("talk"), screenTalk},
    {fourCharCode("uLoc"), screenSimpleMessage},  {fourCharCode("uLst"), screenSimpleMessage},
    {fourCharCode("unlo"), screenSimpleMessage},  {fourCharCode("usrC"), screenSimpleMessage},
    {fourCharCode("usrD"), screenSimpleMessage},  {fourCharCode("usrF"), screenSimpleMessage},
    {fourCharCode("usrN"), screenSimpleMessage},  {fourCharCode("usrP"), screenSimpleMessage},
    {fourCharCode("whis"), screenWhisper},        {fourCharCode("xtlk"), screenEncodedTalk},
    {fourCharCode("xwis"), screenEncodedWhisper},
};

constexpr bool isSortedByCode() {
  for (size_t index = 1; index < sizeof dispatchTable / sizeof dispatchTable[0]; ++index) {
    if (dispatchTable[index - 1].typeCode >= dispatchTable[index].typeCode) {
      return false;
    }
  }
  return true;
}
static_assert(isSortedByCode(), "the dispatch table must be sorted by type code");
static_assert(sizeof dispatchTable / sizeof dispatchTable[0] == 41, "41 type codes have rules");

Verdict refuseUnknownType(const Screening & /*screening*/) { return refused(unknownTypeReason); }

// The rule for typeCode, or the refusal of unknown types.
Verdict (*findRule(uint32_t typeCode))(const Screening &) {
  size_t low = 0;
  size_t high = sizeof dispatchTable / sizeof dispatchTable[0];
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (dispatchTable[middle].typeCode < typeCode) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < sizeof dispatchTable / sizeof dispatchTable[0] && dispatchTable[low].typeCode == typeCode) {
    return dispatchTable[low].rule;
  }
  return refuseUnknownType;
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
  char chatText[chatTextBufferSize];
  std::memset(chatText, 0, sizeof chatText);

  const MessageHeader header = readMessageHeader(message);
  const Screening screening{
      userRef,         userRef != nullptr ? *userRef : nullptr, storage,  message,
      header.typeCode, payloadOf(message, header.length),       chatText,
  };
  const Verdict verdict = findRule(header.typeCode)(screening);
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
