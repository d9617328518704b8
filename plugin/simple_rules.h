// The message types whose checks are simple: a sender, a minimum length, a
// NUL, a length-prefixed text, a value within limits, a prop of the sender's
// room, a wizard's rank. Each group of type codes is one row: its head (the
// sender rule and the minimum length), then further tests in order. The first
// test that fails decides the outcome. The dispatch builds its table from
// these rows, so that each simple message finds its row in one lookup.
#ifndef MSGSIEVE_PLUGIN_SIMPLE_RULES_H
#define MSGSIEVE_PLUGIN_SIMPLE_RULES_H

#include <cstdint>

#include "host_abi.h"
#include "payload.h"
#include "plugin_limits.h"
#include "rules.h"

namespace simple {

inline constexpr char tooShort[] = "too short";
inline constexpr char tooShortForData[] = "too short for data";
inline constexpr char noNul[] = "no NUL";
inline constexpr char badPropId[] = "bad propID";
inline constexpr char notWizardOrGod[] = "user not wizard or god";
inline constexpr char badColor[] = "too short or bad color";
inline constexpr char badFace[] = "too short or bad face";
inline constexpr char badPropCount[] = "too short or bad nbrProps";
// A failing test with no reason drops the message without any report.
inline constexpr const char *dropQuietly = nullptr;

enum class Test : uint8_t {
  end,            // no more tests: the message passes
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
  int32_t lowest;
  int32_t highest;
  const char *reason;  // null: drop quietly
};

constexpr Step s16Within(uint32_t offset, int16_t lowest, int16_t highest, const char *reason) {
  return Step{Test::s16Within, offset, lowest, highest, reason};
}
constexpr Step s32Within(uint32_t offset, int32_t lowest, int32_t highest, const char *reason) {
  return Step{Test::s32Within, offset, lowest, highest, reason};
}
constexpr Step textFits(uint32_t offset, const char *reason) { return Step{Test::textFits, offset, 0, 0, reason}; }
constexpr Step holdsNul(const char *reason) { return Step{Test::holdsNul, 0, 0, 0, reason}; }
constexpr Step knownRoomProp(uint32_t offset, const char *reason) {
  return Step{Test::knownRoomProp, offset, 0, 0, reason};
}
constexpr Step rankAbove(int32_t rank, const char *reason) { return Step{Test::rankAbove, 0, rank, 0, reason}; }
constexpr Step propsFit(uint32_t countOffset, const char *reason) {
  return Step{Test::propsFit, countOffset, 0, 0, reason};
}

inline constexpr uint32_t maxCodesPerRule = limits::maxCodesPerRule;
inline constexpr uint32_t maxStepsPerRule = limits::maxStepsPerRule;

struct SimpleRule {
  uint32_t typeCodes[maxCodesPerRule];  // unused slots are 0
  Head head;
  Step steps[maxStepsPerRule];  // unused slots are Test::end
};

constexpr uint32_t code(const char (&text)[5]) { return fourCharCode(text); }

using enum SenderRule;

inline constexpr SimpleRule simpleRules[] = {
    {{code("ping"), code("pong")}, head(notNeeded), {}},
    {{code("bye "), code("nRom"), code("opSn"), code("rLst"), code("uLst")}, head(mustExist), {}},
    {{code("navR"), code("opSd")}, head(mustExist, 2, tooShort), {}},
    {{code("kill"), code("lock"), code("unlo"), code("uLoc")}, head(mustExist, 4, tooShort), {}},
    {{code("sSta")}, head(mustExist, 6, tooShort), {}},
    {{code("coLs"), code("pLoc")}, head(mustExist, 8, tooShort), {}},
    {{code("nPrp"), code("qAst")}, head(mustExist, 12, tooShort), {}},
    {{code("qFil"), code("susr"), code("usrN")}, head(mustExist, 1, tooShortForData), {textFits(0, tooShortForData)}},
    {{code("autr")}, head(unlessEmpty, 1, tooShortForData), {textFits(0, tooShortForData)}},
    {{code("gmsg"), code("rmsg"), code("smsg")}, head(mustExist), {holdsNul(noNul)}},
    // -1 passes in any room; the room prop test alone judges the identifier.
    {{code("dPrp")}, head(mustExist, 4, tooShort), {knownRoomProp(0, badPropId)}},
    // Every negative identifier is refused before the room is consulted.
    {{code("mPrp")},
     head(mustExist, 8, tooShort),
     {s32Within(0, 0, INT32_MAX, badPropId), knownRoomProp(0, badPropId)}},
    {{code("sRom")}, head(mustExist), {rankAbove(1, notWizardOrGod)}},
    {{code("usrC")}, head(mustExist, 2, badColor), {s16Within(0, 0, 15, badColor)}},
    {{code("usrF")}, head(mustExist, 2, badFace), {s16Within(0, 0, 15, badFace)}},
    {{code("usrP")},
     head(mustExist, 4, badPropCount),
     {s32Within(0, 0, 9, badPropCount), propsFit(0, tooShortForData)}},
    // A malformed head is dropped without a report; only a short prop list is refused.
    {{code("usrD")},
     head(mustExist, 8, dropQuietly),
     {s32Within(4, 0, 9, dropQuietly), s16Within(0, 0, 15, dropQuietly), s16Within(2, 0, 15, dropQuietly),
      propsFit(4, tooShortForData)}},
};

inline constexpr uint32_t simpleRuleCount = sizeof simpleRules / sizeof simpleRules[0];

constexpr uint32_t countSimpleCodes() {
  uint32_t count = 0;
  for (const SimpleRule &rule : simpleRules) {
    for (const uint32_t typeCode : rule.typeCodes) {
      count += typeCode != 0 ? 1U : 0U;
    }
  }
  return count;
}

inline constexpr uint32_t simpleCodeCount = countSimpleCodes();
static_assert(simpleCodeCount == 32, "32 type codes have simple rules");

// The room prop test: non-zero when propId names no prop of the sender's
// room. -1 is accepted in any room that exists, even an empty one.
int badRoomPropID(UserRef userRef, int32_t propId);

// A prop list is a signed 32-bit count, then this many bytes for each prop.
inline constexpr uint32_t listedPropSize = 8;
inline constexpr uint32_t propCountSize = 4;

// Returns whether the message passes one test of a row.
inline bool holds(const Step &step, const Screening &screening) {
  const Payload payload = screening.payload;
  switch (step.test) {
    case Test::end:
      return true;
    case Test::s16Within: {
      int16_t value = 0;
      return readS16(payload, step.offset, value) && value >= step.lowest && value <= step.highest;
    }
    case Test::s32Within: {
      int32_t value = 0;
      return readS32(payload, step.offset, value) && value >= step.lowest && value <= step.highest;
    }
    case Test::textFits: {
      uint8_t textLength = 0;
      return readU8(payload, step.offset, textLength) && uint64_t{step.offset} + 1 + textLength <= payload.length;
    }
    case Test::holdsNul:
      return hasNulFrom(payload, step.offset);
    case Test::knownRoomProp: {
      int32_t propId = 0;
      return readS32(payload, step.offset, propId) && badRoomPropID(screening.userRef, propId) == 0;
    }
    case Test::rankAbove:
      return screening.user != nullptr && UserRank(screening.user) > step.lowest;
    case Test::propsFit: {
      int32_t count = 0;
      if (!readS32(payload, step.offset, count) || count < 0) {
        return false;
      }
      const uint64_t needed =
          uint64_t{step.offset} + propCountSize + uint64_t{listedPropSize} * static_cast<uint32_t>(count);
      return needed <= payload.length;
    }
  }
  return false;
}

// The further tests of a row, in order, for a message that has passed the
// row's head. The function is compiled for each row, so that the steps are
// known to the compiler and the loop and the switch fold away. Hot path: see
// bench/README.md.
template <uint32_t row>
Verdict runSteps(const Screening &screening) {
#pragma GCC unroll 4
  for (const Step &step : simpleRules[row].steps) {
    if (step.test == Test::end) {
      break;
    }
    if (!holds(step, screening)) {
      return step.reason != dropQuietly ? refused(step.reason) : dropped();
    }
  }
  return passed();
}

}  // namespace simple

#endif  // MSGSIEVE_PLUGIN_SIMPLE_RULES_H
