// The plug-in's boundary with the host: the three entry points, the start-up
// parameters, word matching and the dispatch of each message to its rule.
#include "msgsieve.h"

#include <array>
#include <utility>

#include "payload.h"
#include "records.h"
#include "report.h"
#include "rules.h"
#include "simple_rules.h"
#include "storage.h"

#define MSGSIEVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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
using simple::UserRule;

// Reports a refusal; the message goes no further.
[[gnu::noinline]] MessageRecord *refuse(UserRef userRef, const PluginStorage *storage, const MessageRecord *message,
                                        const char *reason) {
  makeLogEntry(userRef, storage, message, reason);
  return nullptr;
}

// What the host gets for a verdict: the message, or null once a refusal is reported.
inline MessageRecord *actOn(Verdict verdict, UserRef userRef, const PluginStorage *storage, MessageRecord *message) {
  switch (verdict.outcome) {
    case Outcome::pass:
      return message;
    case Outcome::refuse:
      return refuse(userRef, storage, message, verdict.reason);
    case Outcome::drop:
      break;
  }
  return nullptr;
}

// A rule applied to a message and its verdict acted on, as one function per
// rule: handleMessage ends with a jump to it. The plug-in is compiled as one
// unit, so the rule and its helpers are compiled into it whole (but for those
// kept apart on purpose), and what the rule sees need never be stored.
using Screener = MessageRecord *(*)(UserRef userRef, PluginStorage *storage, MessageRecord *message);

template <Rule rule>
[[gnu::flatten]] MessageRecord *screenWith(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  const MessageHeader header = readMessageHeader(message);
  const Screening screening{
      userRef,         userRef != nullptr ? *userRef : nullptr, storage, message,
      header.typeCode, payloadOf(message, header.length),
  };
  return actOn(rule(screening), userRef, storage, message);
}

// A type code with what decides its messages: a head of a sender test and a
// minimum length, judged in handleMessage itself, then the screener of the
// rest. A simple row's head is its own, and its screener its further tests,
// compiled; a family's head requires nothing and its screener is the family's
// rule.
struct DispatchEntry {
  uint32_t typeCode;
  UserRule userRule;
  uint32_t minimumBytes;
  const char *minimumReason;  // null: a short message drops quietly
  Screener screen;            // after the head: the rule, or passMessage when the head decides alone
};

template <Rule rule>
constexpr DispatchEntry familyEntry(const char (&typeCode)[5]) {
  return DispatchEntry{fourCharCode(typeCode), UserRule::none, 0, nullptr, screenWith<rule>};
}

// The type codes whose rules are not rows of simple_rules.h.
constexpr DispatchEntry familyRules[] = {
    familyEntry<screenBlowThru>("blow"),       familyEntry<screenDraw>("draw"),
    familyEntry<screenRoomAsset>("rAst"),      familyEntry<screenLogon>("regi"),
    familyEntry<screenExtendedInfo>("sInf"),   familyEntry<screenTalk>("talk"),
    familyEntry<screenWhisper>("whis"),        familyEntry<screenEncodedTalk>("xtlk"),
    familyEntry<screenEncodedWhisper>("xwis"),
};

constexpr size_t familyRuleCount = sizeof familyRules / sizeof familyRules[0];
constexpr size_t ruleCount = familyRuleCount + simple::simpleCodeCount;
static_assert(ruleCount == 41, "41 type codes have rules");

// The screener of a row that ends with its minimum length. Every message
// takes one indirect jump after its head: on a stream of random types that
// is mispredicted less often than a test for a rule followed by a jump.
MessageRecord *passMessage(UserRef /*userRef*/, PluginStorage * /*storage*/, MessageRecord *message) { return message; }

// A simple row's screener: its further tests compiled, or passMessage.
template <uint32_t row>
constexpr Screener stepsOf() {
  return simple::simpleRules[row].steps[0].test == simple::Test::end ? passMessage : screenWith<simple::runSteps<row>>;
}

template <size_t... rows>
constexpr std::array<Screener, sizeof...(rows)> makeStepRules(std::index_sequence<rows...> /*rows*/) {
  return {stepsOf<rows>()...};
}
constexpr auto stepRules = makeStepRules(std::make_index_sequence<simple::simpleRuleCount>{});

// Every type code with a rule: the family rules, then each code of each
// simple row with its row's head and tests.
struct DispatchTable {
  DispatchEntry entries[ruleCount];
};

constexpr DispatchTable makeDispatchTable() {
  DispatchTable table{};
  size_t next = 0;
  for (const DispatchEntry &entry : familyRules) {
    table.entries[next++] = entry;
  }
  for (uint32_t row = 0; row < simple::simpleRuleCount; ++row) {
    const simple::SimpleRule &rule = simple::simpleRules[row];
    for (const uint32_t typeCode : rule.typeCodes) {
      if (typeCode != 0) {
        table.entries[next++] =
            DispatchEntry{typeCode, rule.userRule, rule.minimumLength.bytes, rule.minimumLength.reason, stepRules[row]};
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
// and a single comparison accepts or refuses it. The entry holds all that the
// head of a simple row needs, so that most messages are judged from it alone.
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

constexpr DispatchEntry unknownType{0, UserRule::none, 0, nullptr, screenWith<refuseUnknownType>};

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
    if (candidate.typeCode != entry.typeCode || candidate.screen != entry.screen ||
        candidate.userRule != entry.userRule || candidate.minimumBytes != entry.minimumBytes ||
        candidate.minimumReason != entry.minimumReason) {
      return false;
    }
  }
  return true;
}
static_assert(findsEveryRule(), "every type code must reach its own rule");

// An empty payload that a row lets pass must fail the length test, so that
// judgeFailedHead sees it before the row's sender test and further tests.
constexpr bool emptyPayloadsReachTheHead() {
  for (const simple::SimpleRule &rule : simple::simpleRules) {
    if (rule.userRule == UserRule::unlessEmpty && rule.minimumLength.bytes == 0) {
      return false;
    }
  }
  return true;
}
static_assert(emptyPayloadsReachTheHead(), "a row that passes an empty payload requires at least one byte");

// The head of entry in its order, for a message that lacks a needed sender
// or is shorter than the minimum: an empty payload where the row allows one
// passes, a missing sender is refused, and a short message refused with the
// row's reason or dropped quietly.
[[gnu::noinline]] MessageRecord *judgeFailedHead(const DispatchEntry &entry, UserRef userRef,
                                                 const PluginStorage *storage, MessageRecord *message,
                                                 uint32_t length) {
  if (entry.userRule == UserRule::unlessEmpty && length == 0) {
    return message;
  }
  if (entry.userRule != UserRule::none && (userRef == nullptr || *userRef == nullptr)) {
    return refuse(userRef, storage, message, userMissingReason);
  }
  return entry.minimumReason != nullptr ? refuse(userRef, storage, message, entry.minimumReason) : nullptr;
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
  // The head fails only when the message is short or a needed sender is
  // missing, which almost never happens: two tests that are always guessed
  // right, whatever the type.
  if (header.length < entry.minimumBytes) {
    return judgeFailedHead(entry, userRef, storage, message, header.length);
  }
  if ((userRef == nullptr || *userRef == nullptr) && entry.userRule != UserRule::none) {
    return judgeFailedHead(entry, userRef, storage, message, header.length);
  }
  return entry.screen(userRef, storage, message);
}

MSGSIEVE_EXPORT void shutdownServerPlugin(void * /*hostValue*/, PluginStorage *storage) {
  if (storage != nullptr) {
    freeStorage(storage);
  }
}
