// The message types whose checks are simple: a sender, a minimum length, a
// NUL, a length-prefixed text, a value within limits, a prop of the sender's
// room, a wizard's rank. Each group of type codes is one row of tests, run in
// order; the first test that fails decides the outcome.
#include <cstdint>

#include "host_abi.h"
#include "payload.h"
#include "records.h"
#include "rules.h"

namespace {

constexpr char tooShort[] = "too short";
constexpr char tooShortForData[] = "too short for data";
constexpr char noNul[] = "no NUL";
constexpr char badPropId[] = "bad propID";
constexpr char notWizardOrGod[] = "user not wizard or god";
constexpr char badColor[] = "too short or bad color";
constexpr char badFace[] = "too short or bad face";
constexpr char badPropCount[] = "too short or bad nbrProps";
// A failing test with no reason drops the message without any report.
constexpr const char *dropQuietly = nullptr;

// Each entry of a prop list: the signed 32-bit count, then this many bytes per prop.
constexpr uint32_t listedPropSize = 8;
constexpr uint32_t propCountSize = 4;

enum class Test : uint8_t {
  end,            // no more tests: the message passes
  lengthAtLeast,  // len >= minimumLength
  s16Within,      // the signed 16-bit value at offset lies in lowest..highest
  s32Within,      // the signed 32-bit value at offset lies in lowest..highest
  textFits,       // len >= offset + 1 + the unsigned byte at offset
  holdsNul,       // some payload byte from offset on is 0
  knownRoomProp,  // the signed 32-bit value at offset passes the room prop test
  rankAbove,      // the sender's rank is greater than lowest
  propsFit,       // the props counted by the signed 32-bit value at offset follow it in full
};

struct Step {
  Test test;
  uint32_t offset;
  uint32_t minimumLength;
  int32_t lowest;
  int32_t highest;
  const char *reason;  // null: drop quietly
};

constexpr Step lengthAtLeast(uint32_t minimumLength, const char *reason) {
  return Step{Test::lengthAtLeast, 0, minimumLength, 0, 0, reason};
}
constexpr Step s16Within(uint32_t offset, int16_t lowest, int16_t highest, const char *reason) {
  return Step{Test::s16Within, offset, 0, lowest, highest, reason};
}
constexpr Step s32Within(uint32_t offset, int32_t lowest, int32_t highest, const char *reason) {
  return Step{Test::s32Within, offset, 0, lowest, highest, reason};
}
constexpr Step textFits(uint32_t offset, const char *reason) { return Step{Test::textFits, offset, 0, 0, 0, reason}; }
constexpr Step holdsNul(const char *reason) { return Step{Test::holdsNul, 0, 0, 0, 0, reason}; }
constexpr Step knownRoomProp(uint32_t offset, const char *reason) {
  return Step{Test::knownRoomProp, offset, 0, 0, 0, reason};
}
constexpr Step rankAbove(int32_t rank, const char *reason) { return Step{Test::rankAbove, 0, 0, rank, 0, reason}; }
constexpr Step propsFit(uint32_t countOffset, const char *reason) {
  return Step{Test::propsFit, countOffset, 0, 0, 0, reason};
}

enum class UserRule : uint8_t {
  first,        // the sender must exist, before any other test
  unlessEmpty,  // an empty payload passes at once; otherwise as first
  none,         // no sender needed
};

constexpr uint32_t maxCodesPerRule = 5;
constexpr uint32_t maxStepsPerRule = 5;

struct SimpleRule {
  uint32_t typeCodes[maxCodesPerRule];  // unused slots are 0
  UserRule userRule;
  Step steps[maxStepsPerRule];  // unused slots are Test::end
};

constexpr uint32_t code(const char (&text)[5]) { return fourCharCode(text); }

constexpr SimpleRule simpleRules[] = {
    {{code("ping"), code("pong")}, UserRule::none, {}},
    {{code("bye "), code("nRom"), code("opSn"), code("rLst"), code("uLst")}, UserRule::first, {}},
    {{code("navR"), code("opSd")}, UserRule::first, {lengthAtLeast(2, tooShort)}},
    {{code("kill"), code("lock"), code("unlo"), code("uLoc")}, UserRule::first, {lengthAtLeast(4, tooShort)}},
    {{code("sSta")}, UserRule::first, {lengthAtLeast(6, tooShort)}},
    {{code("coLs"), code("pLoc")}, UserRule::first, {lengthAtLeast(8, tooShort)}},
    {{code("nPrp"), code("qAst")}, UserRule::first, {lengthAtLeast(12, tooShort)}},
    {{code("qFil"), code("susr"), code("usrN")},
     UserRule::first,
     {lengthAtLeast(1, tooShortForData), textFits(0, tooShortForData)}},
    {{code("autr")}, UserRule::unlessEmpty, {lengthAtLeast(1, tooShortForData), textFits(0, tooShortForData)}},
    {{code("gmsg"), code("rmsg"), code("smsg")}, UserRule::first, {holdsNul(noNul)}},
    // -1 passes in any room; the room prop test alone judges the identifier.
    {{code("dPrp")}, UserRule::first, {lengthAtLeast(4, tooShort), knownRoomProp(0, badPropId)}},
    // Every negative identifier is refused before the room is consulted.
    {{code("mPrp")},
     UserRule::first,
     {lengthAtLeast(8, tooShort), s32Within(0, 0, INT32_MAX, badPropId), knownRoomProp(0, badPropId)}},
    {{code("sRom")}, UserRule::first, {rankAbove(1, notWizardOrGod)}},
    {{code("usrC")}, UserRule::first, {lengthAtLeast(2, badColor), s16Within(0, 0, 15, badColor)}},
    {{code("usrF")}, UserRule::first, {lengthAtLeast(2, badFace), s16Within(0, 0, 15, badFace)}},
    {{code("usrP")},
     UserRule::first,
     {lengthAtLeast(4, badPropCount), s32Within(0, 0, 9, badPropCount), propsFit(0, tooShortForData)}},
    // A malformed head is dropped without a report; only a short prop list is refused.
    {{code("usrD")},
     UserRule::first,
     {lengthAtLeast(8, dropQuietly), s32Within(4, 0, 9, dropQuietly), s16Within(0, 0, 15, dropQuietly),
      s16Within(2, 0, 15, dropQuietly), propsFit(4, tooShortForData)}},
};

constexpr uint32_t countSimpleCodes() {
  uint32_t count = 0;
  for (const SimpleRule &rule : simpleRules) {
    for (const uint32_t typeCode : rule.typeCodes) {
      count += typeCode != 0 ? 1U : 0U;
    }
  }
  return count;
}

constexpr bool simpleCodesAreDistinct() {
  for (const SimpleRule &rule : simpleRules) {
    for (const uint32_t typeCode : rule.typeCodes) {
      uint32_t seen = 0;
      for (const SimpleRule &other : simpleRules) {
        for (const uint32_t otherCode : other.typeCodes) {
          seen += (typeCode != 0 && otherCode == typeCode) ? 1U : 0U;
        }
      }
      if (typeCode != 0 && seen != 1) {
        return false;
      }
    }
  }
  return true;
}

static_assert(countSimpleCodes() == 32, "32 type codes have simple rules");
static_assert(simpleCodesAreDistinct(), "each type code has one simple rule");

// Every simple message looks its row up, so the lookup is a multiplicative
// hash that gives each of the 32 codes a slot of its own, found at compile
// time, rather than a search whose exit depends on the code.
constexpr uint32_t rowSlotBits = 7;
constexpr uint32_t rowSlotCount = 1U << rowSlotBits;

constexpr uint32_t rowSlotOf(uint32_t typeCode, uint32_t multiplier) {
  return static_cast<uint32_t>(typeCode * multiplier) >> (32U - rowSlotBits);
}

constexpr bool rowSlotsSeparate(uint32_t multiplier) {
  bool taken[rowSlotCount] = {};
  for (const SimpleRule &rule : simpleRules) {
    for (const uint32_t typeCode : rule.typeCodes) {
      if (typeCode == 0) {
        continue;
      }
      const uint32_t slot = rowSlotOf(typeCode, multiplier);
      if (taken[slot]) {
        return false;
      }
      taken[slot] = true;
    }
  }
  return true;
}

constexpr uint32_t findRowMultiplier() {
  uint32_t multiplier = 0x9E3779B1U;
  while (!rowSlotsSeparate(multiplier)) {
    multiplier = (multiplier * 1664525U + 1013904223U) | 1U;
  }
  return multiplier;
}
constexpr uint32_t rowMultiplier = findRowMultiplier();

// The code in each slot (0 for none) and the row of its rule.
struct RowSlots {
  uint32_t typeCode[rowSlotCount];
  uint8_t row[rowSlotCount];
};

constexpr RowSlots makeRowSlots() {
  RowSlots slots{};
  for (uint32_t row = 0; row < sizeof simpleRules / sizeof simpleRules[0]; ++row) {
    for (const uint32_t typeCode : simpleRules[row].typeCodes) {
      if (typeCode != 0) {
        const uint32_t slot = rowSlotOf(typeCode, rowMultiplier);
        slots.typeCode[slot] = typeCode;
        slots.row[slot] = static_cast<uint8_t>(row);
      }
    }
  }
  return slots;
}
constexpr RowSlots rowSlots = makeRowSlots();

const SimpleRule *findSimpleRule(uint32_t typeCode) {
  const uint32_t slot = rowSlotOf(typeCode, rowMultiplier);
  if (typeCode == 0 || rowSlots.typeCode[slot] != typeCode) {
    return nullptr;
  }
  return &simpleRules[rowSlots.row[slot]];
}

// The room prop test: non-zero when the identifier names no prop of the
// sender's room. -1 is accepted in any room that exists, even an empty one.
int badRoomPropID(UserRef userRef, int32_t propId) {
  const UserRecord *user = userRef != nullptr ? *userRef : nullptr;
  if (user == nullptr) {
    return 1;
  }
  const RoomRecord *room = GetRoom(int32_t{records::roomId(user)});
  if (room == nullptr) {
    return 1;
  }
  return (propId < -1 || propId >= int32_t{records::propCount(room)}) ? 1 : 0;
}

bool checkS16Within(Payload payload, const Step &step) {
  int16_t value = 0;
  return readS16(payload, step.offset, value) && value >= step.lowest && value <= step.highest;
}

bool checkS32Within(Payload payload, const Step &step) {
  int32_t value = 0;
  return readS32(payload, step.offset, value) && value >= step.lowest && value <= step.highest;
}

bool checkTextFits(Payload payload, const Step &step) {
  uint8_t textLength = 0;
  return readU8(payload, step.offset, textLength) && uint64_t{step.offset} + 1 + textLength <= payload.length;
}

bool checkKnownRoomProp(const Screening &screening, const Step &step) {
  int32_t propId = 0;
  return readS32(screening.payload, step.offset, propId) && badRoomPropID(screening.userRef, propId) == 0;
}

bool checkRankAbove(const Screening &screening, const Step &step) {
  return screening.user != nullptr && UserRank(screening.user) > step.lowest;
}

bool checkPropsFit(Payload payload, const Step &step) {
  int32_t count = 0;
  if (!readS32(payload, step.offset, count) || count < 0) {
    return false;
  }
  const uint64_t needed =
      uint64_t{step.offset} + propCountSize + uint64_t{listedPropSize} * static_cast<uint32_t>(count);
  return needed <= payload.length;
}

bool holds(const Screening &screening, const Step &step) {
  const Payload payload = screening.payload;
  switch (step.test) {
    case Test::end:
      return true;
    case Test::lengthAtLeast:
      return payload.length >= step.minimumLength;
    case Test::s16Within:
      return checkS16Within(payload, step);
    case Test::s32Within:
      return checkS32Within(payload, step);
    case Test::textFits:
      return checkTextFits(payload, step);
    case Test::holdsNul:
      return hasNulFrom(payload, step.offset);
    case Test::knownRoomProp:
      return checkKnownRoomProp(screening, step);
    case Test::rankAbove:
      return checkRankAbove(screening, step);
    case Test::propsFit:
      return checkPropsFit(payload, step);
  }
  return false;
}

}  // namespace

Verdict screenSimpleMessage(const Screening &screening) {
  const SimpleRule *rule = findSimpleRule(screening.typeCode);
  if (rule == nullptr) {
    return refused(unknownTypeReason);
  }
  if (rule->userRule == UserRule::unlessEmpty && screening.payload.length == 0) {
    return passed();
  }
  if (rule->userRule != UserRule::none && screening.user == nullptr) {
    return refused(userMissingReason);
  }
  for (const Step &step : rule->steps) {
    if (step.test == Test::end) {
      break;
    }
    if (!holds(screening, step)) {
      return step.reason != dropQuietly ? refused(step.reason) : dropped();
    }
  }
  return passed();
}
