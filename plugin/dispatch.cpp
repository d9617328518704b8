// The dispatch: every type code that has a rule, its head and its screener,
// found by a multiplicative hash. The tables are worked out at compile time.
#include "dispatch.h"

#include <array>
#include <utility>

#include "payload.h"
#include "plugin_limits.h"
#include "records.h"
#include "report.h"
#include "rules.h"
#include "simple_rules.h"

namespace {

using dispatch::Screener;

using Rule = Verdict (*)(const Screening &);

// Reports a refusal, after which the message goes no further.
[[gnu::noinline]] MessageRecord *refuse(UserRef userRef, const PluginStorage *storage, const MessageRecord *message,
                                        const char *reason) {
  makeLogEntry(userRef, storage, message, reason);
  return nullptr;
}

// Returns what the host gets for a verdict: the message, or null once a
// refusal has been reported.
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

// On i386 the compiler may pass a local function's arguments in registers.
// The judge of a failed head takes them on the stack, as a screener does, so
// that a screener hands over its own arguments where the host put them.
#if defined(__i386__)
#define STACK_ARGUMENTS __attribute__((regparm(0)))
#else
#define STACK_ARGUMENTS
#endif
STACK_ARGUMENTS MessageRecord *judgeFailedHead(UserRef userRef, PluginStorage *storage, MessageRecord *message);

// Returns true when the message meets the head; a failure is sorted out apart,
// since it is rare.
inline bool meetsHead(const Head &ruleHead, UserRef userRef, const MessageRecord *message) {
  if (readMessageHeader(message).length < ruleHead.minimumBytes) {
    return false;
  }
  return ruleHead.sender == SenderRule::notNeeded || records::senderOf(userRef) != nullptr;
}

template <Rule rule, Head ruleHead>
[[gnu::flatten]] MessageRecord *screenWith(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  if (!meetsHead(ruleHead, userRef, message)) [[unlikely]] {
    return judgeFailedHead(userRef, storage, message);
  }
  const MessageHeader header = readMessageHeader(message);
  const Screening screening{userRef, records::senderOf(userRef), storage, message, payloadOf(message, header.length)};
  return actOn(rule(screening), userRef, storage, message);
}

// The screener of a row that has no tests beyond its head.
template <Head ruleHead>
MessageRecord *passMessage(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  if (!meetsHead(ruleHead, userRef, message)) [[unlikely]] {
    return judgeFailedHead(userRef, storage, message);
  }
  return message;
}

// A type code, the head that its screener judges first, and the screener.
struct DispatchEntry {
  uint32_t typeCode;
  Head head;
  Screener screen;
};

template <Rule rule, Head familyHead>
constexpr DispatchEntry familyEntry(const char (&typeCode)[5]) {
  return DispatchEntry{fourCharCode(typeCode), familyHead, screenWith<rule, familyHead>};
}

// The type codes whose rules are not rows of simple_rules.h. The extended
// info rule traces every message before it looks at the sender, and a logon
// comes before the sender has a record, so those two look at the sender
// themselves.
constexpr DispatchEntry familyRules[] = {
    familyEntry<screenBlowThru, head(SenderRule::mustExist)>("blow"),
    familyEntry<screenDraw, head(SenderRule::mustExist)>("draw"),
    familyEntry<screenRoomAsset, head(SenderRule::mustExist)>("rAst"),
    familyEntry<screenLogon, head(SenderRule::notNeeded)>("regi"),
    familyEntry<screenExtendedInfo, head(SenderRule::notNeeded)>("sInf"),
    familyEntry<screenTalk, head(SenderRule::mustExist)>("talk"),
    familyEntry<screenWhisper, head(SenderRule::mustExist)>("whis"),
    familyEntry<screenEncodedTalk, head(SenderRule::mustExist)>("xtlk"),
    familyEntry<screenEncodedWhisper, head(SenderRule::mustExist)>("xwis"),
};

constexpr size_t familyRuleCount = sizeof familyRules / sizeof familyRules[0];
constexpr size_t ruleCount = familyRuleCount + simple::simpleCodeCount;
static_assert(ruleCount == 41, "41 type codes have rules");

// The screener of each simple row: its further tests, or passMessage for a
// row whose head decides alone.
template <size_t... rows>
constexpr std::array<Screener, sizeof...(rows)> makeRowScreeners(std::index_sequence<rows...> /*rows*/) {
  return {(simple::simpleRules[rows].steps[0].test == simple::Test::end
               ? passMessage<simple::simpleRules[rows].head>
               : screenWith<simple::runSteps<rows>, simple::simpleRules[rows].head>)...};
}
constexpr auto rowScreeners = makeRowScreeners(std::make_index_sequence<simple::simpleRuleCount>{});

// Every type code that has a rule: the family rules, then each code of each
// simple row with its row's head and screener.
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
        table.entries[next++] = DispatchEntry{typeCode, rule.head, rowScreeners[row]};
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

// An empty payload that a head lets pass must fail the length test, so that
// judgeFailedHead sees it before the sender test and the rule.
constexpr bool emptyPayloadsReachTheHead() {
  for (const DispatchEntry &entry : dispatchTable.entries) {
    if (entry.head.sender == SenderRule::unlessEmpty && entry.head.minimumBytes == 0) {
      return false;
    }
  }
  return true;
}
static_assert(emptyPayloadsReachTheHead(), "a head that passes an empty payload requires at least one byte");

Verdict refuseUnknownType(const Screening & /*screening*/) { return refused(unknownTypeReason); }

// The table is looked up by a multiplicative hash that puts each code in a
// slot of its own, so that one comparison accepts or refuses the candidate.
// Hot path: see bench/README.md.
constexpr uint32_t slotBits = limits::dispatchSlotBits;
constexpr size_t slotCount = size_t{1} << slotBits;

constexpr uint32_t slotOf(uint32_t typeCode, uint32_t multiplier) {
  return static_cast<uint32_t>(typeCode * multiplier) >> (32U - slotBits);
}

// Slot 0, where code 0 falls whatever the multiplier, is kept for the
// refusal of unknown types.
constexpr uint32_t unknownTypeSlot = 0;

constexpr bool separatesEveryCode(uint32_t multiplier) {
  bool taken[slotCount] = {};
  taken[unknownTypeSlot] = true;
  for (const DispatchEntry &entry : dispatchTable.entries) {
    const uint32_t slot = slotOf(entry.typeCode, multiplier);
    if (taken[slot]) {
      return false;
    }
    taken[slot] = true;
  }
  return true;
}

// Returns the first odd multiplier of a fixed sequence that separates every code.
constexpr uint32_t findSlotMultiplier() {
  uint32_t multiplier = 0x9E3779B1U;
  while (!separatesEveryCode(multiplier)) {
    multiplier = (multiplier * 1664525U + 1013904223U) | 1U;
  }
  return multiplier;
}
constexpr uint32_t slotMultiplier = findSlotMultiplier();

constexpr DispatchEntry unknownType{0, head(SenderRule::notNeeded),
                                    screenWith<refuseUnknownType, head(SenderRule::notNeeded)>};

// Each code's entry in its own slot, a column per field, so that each is
// read by the slot number alone. A slot that no code takes holds the refusal
// of unknown types and code 0.
struct SlotTable {
  uint32_t typeCodes[slotCount];
  Head heads[slotCount];
  Screener screeners[slotCount];
};

constexpr SlotTable makeSlotTable() {
  SlotTable table{};
  for (uint32_t slot = 0; slot < slotCount; ++slot) {
    table.typeCodes[slot] = unknownType.typeCode;
    table.heads[slot] = unknownType.head;
    table.screeners[slot] = unknownType.screen;
  }
  for (const DispatchEntry &entry : dispatchTable.entries) {
    const uint32_t slot = slotOf(entry.typeCode, slotMultiplier);
    table.typeCodes[slot] = entry.typeCode;
    table.heads[slot] = entry.head;
    table.screeners[slot] = entry.screen;
  }
  return table;
}
constexpr SlotTable slotTable = makeSlotTable();

static_assert(slotOf(unknownType.typeCode, slotMultiplier) == unknownTypeSlot,
              "code 0 falls in the slot of the refusal of unknown types");

// Returns the slot of typeCode, or that of the refusal of unknown types. A
// code that is not the one in its slot clears the slot number and so finds
// the refusal in slot 0: the choice is arithmetic, so that the lookup has no
// branch and the screener is called with the arguments where the host put
// them. Hot path: see bench/README.md.
uint32_t findSlot(uint32_t typeCode) {
  const uint32_t slot = slotOf(typeCode, slotMultiplier);
  const uint32_t keepSlot = 0U - static_cast<uint32_t>(slotTable.typeCodes[slot] == typeCode);
  return slot & keepSlot;
}

constexpr bool findsEveryRule() {
  for (const DispatchEntry &entry : dispatchTable.entries) {
    const uint32_t slot = slotOf(entry.typeCode, slotMultiplier);
    if (slotTable.typeCodes[slot] != entry.typeCode || slotTable.screeners[slot] != entry.screen ||
        !(slotTable.heads[slot] == entry.head)) {
      return false;
    }
  }
  return slotTable.typeCodes[unknownTypeSlot] == unknownType.typeCode &&
         slotTable.screeners[unknownTypeSlot] == unknownType.screen &&
         slotTable.heads[unknownTypeSlot] == unknownType.head;
}
static_assert(findsEveryRule(), "every type code must reach its own rule");

bool senderIsMissing(UserRef userRef) { return records::senderOf(userRef) == nullptr; }

// Judges a message that is shorter than its head's minimum or lacks a sender
// that the head needs, in the order that the head prescribes. A screener
// calls it with its own arguments, so it finds the head again. Hot path: see
// bench/README.md.
[[gnu::noinline]] STACK_ARGUMENTS MessageRecord *judgeFailedHead(UserRef userRef, PluginStorage *storage,
                                                                 MessageRecord *message) {
  const MessageHeader header = readMessageHeader(message);
  const Head &failed = slotTable.heads[findSlot(header.typeCode)];
  if (failed.sender == SenderRule::unlessEmpty && header.length == 0) {
    return message;
  }
  if (failed.sender != SenderRule::notNeeded && senderIsMissing(userRef)) {
    return refuse(userRef, storage, message, userMissingReason);
  }
  return failed.minimumReason != nullptr ? refuse(userRef, storage, message, failed.minimumReason) : nullptr;
}

}  // namespace

namespace dispatch {

// Returns the screener of typeCode, or the refusal of unknown types. The
// screener is loaded while its slot's code is compared, and a conditional
// move chooses, so that the jump to it waits for one load, not two. The i386
// compiler makes that choice a branch around which it reloads and stores the
// host's arguments, so there the slot number is chosen instead. Hot path: see
// bench/README.md.
Screener screenerOf(uint32_t typeCode) {
#if defined(__i386__)
  return slotTable.screeners[findSlot(typeCode)];
#else
  const uint32_t slot = slotOf(typeCode, slotMultiplier);
  const Screener candidate = slotTable.screeners[slot];
  return slotTable.typeCodes[slot] == typeCode ? candidate : unknownType.screen;
#endif
}

}  // namespace dispatch
