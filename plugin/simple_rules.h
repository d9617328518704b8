// The message types whose checks are simple: a sender, a minimum length, a
// NUL, a length-prefixed text, a value within limits, a prop of the sender's
// room, a wizard's rank. Each group of type codes is one row: the sender test,
// the minimum length, then further tests in order; the first test that fails
// decides the outcome. The dispatch builds its table from these rows, so each
// simple message finds its rule and its row in one lookup.
#ifndef MSGSIEVE_PLUGIN_SIMPLE_RULES_H
#define MSGSIEVE_PLUGIN_SIMPLE_RULES_H

#include <cstdint>

#include "host_abi.h"
#include "payload.h"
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

enum class UserRule : uint8_t {
  first,        // the sender must exist, before any other test
  unlessEmpty,  // an empty payload passes at once; otherwise as first
  none,         // no sender needed
};

// The length every row of a given kind checks first; 0 checks nothing.
struct MinimumLength {
  uint32_t bytes;
  const char *reason;  // null: drop quietly
};

constexpr MinimumLength anyLength{0, dropQuietly};
constexpr MinimumLength atLeast(uint32_t bytes, const char *reason) { return MinimumLength{bytes, reason}; }

inline constexpr uint32_t maxCodesPerRule = 5;
inline constexpr uint32_t maxStepsPerRule = 4;

struct SimpleRule {
  uint32_t typeCodes[maxCodesPerRule];  // unused slots are 0
  UserRule userRule;
  MinimumLength minimumLength;
  Step steps[maxStepsPerRule];  // unused slots are Test::end
};

constexpr uint32_t code(const char (&text)[5]) { return fourCharCode(text); }

inline constexpr SimpleRule simpleRules[] = {
    {{code("ping"), code("pong")}, UserRule::none, anyLength, {}},
    {{code("bye "), code("nRom"), code("opSn"), code("rLst"), code("uLst")}, UserRule::first, anyLength, {}},
    {{code("navR"), code("opSd")}, UserRule::first, atLeast(2, tooShort), {}},
    {{code("kill"), code("lock"), code("unlo"), code("uLoc")}, UserRule::first, atLeast(4, tooShort), {}},
    {{code("sSta")}, UserRule::first, atLeast(6, tooShort), {}},
    {{code("coLs"), code("pLoc")}, UserRule::first, atLeast(8, tooShort), {}},
    {{code("nPrp"), code("qAst")}, UserRule::first, atLeast(12, tooShort), {}},
    {{code("qFil"), code("susr"), code("usrN")},
     UserRule::first,
     atLeast(1, tooShortForData),
     {textFits(0, tooShortForData)}},
    {{code("autr")}, UserRule::unlessEmpty, atLeast(1, tooShortForData), {textFits(0, tooShortForData)}},
    {{code("gmsg"), code("rmsg"), code("smsg")}, UserRule::first, anyLength, {holdsNul(noNul)}},
    // -1 passes in any room; the room prop test alone judges the identifier.
    {{code("dPrp")}, UserRule::first, atLeast(4, tooShort), {knownRoomProp(0, badPropId)}},
    // Every negative identifier is refused before the room is consulted.
    {{code("mPrp")},
     UserRule::first,
     atLeast(8, tooShort),
     {s32Within(0, 0, INT32_MAX, badPropId), knownRoomProp(0, badPropId)}},
    {{code("sRom")}, UserRule::first, anyLength, {rankAbove(1, notWizardOrGod)}},
    {{code("usrC")}, UserRule::first, atLeast(2, badColor), {s16Within(0, 0, 15, badColor)}},
    {{code("usrF")}, UserRule::first, atLeast(2, badFace), {s16Within(0, 0, 15, badFace)}},
    {{code("usrP")},
     UserRule::first,
     atLeast(4, badPropCount),
     {s32Within(0, 0, 9, badPropCount), propsFit(0, tooShortForData)}},
    // A malformed head is dropped without a report; only a short prop list is refused.
    {{code("usrD")},
     UserRule::first,
     atLeast(8, dropQuietly),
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

// A failing test with a reason refuses; one without drops quietly.
constexpr Verdict failed(const char *reason) { return reason != dropQuietly ? refused(reason) : dropped(); }

// The room prop test: non-zero when propId names no prop of the sender's
// room. -1 is accepted in any room that exists, even an empty one.
int badRoomPropID(UserRef userRef, int32_t propId);

// Each entry of a prop list: the signed 32-bit count, then this many bytes per prop.
inline constexpr uint32_t listedPropSize = 8;
inline constexpr uint32_t propCountSize = 4;

// Whether the message passes the test of step (of some row, known when compiled).
template <Step step>
inline bool holds(const Screening &screening) {
  const Payload payload = screening.payload;
  if constexpr (step.test == Test::s16Within) {
    int16_t value = 0;
    return readS16(payload, step.offset, value) && value >= step.lowest && value <= step.highest;
  } else if constexpr (step.test == Test::s32Within) {
    int32_t value = 0;
    return readS32(payload, step.offset, value) && value >= step.lowest && value <= step.highest;
  } else if constexpr (step.test == Test::textFits) {
    uint8_t textLength = 0;
    return readU8(payload, step.offset, textLength) && uint64_t{step.offset} + 1 + textLength <= payload.length;
  } else if constexpr (step.test == Test::holdsNul) {
    return hasNulFrom(payload, step.offset);
  } else if constexpr (step.test == Test::knownRoomProp) {
    int32_t propId = 0;
    return readS32(payload, step.offset, propId) && badRoomPropID(screening.userRef, propId) == 0;
  } else if constexpr (step.test == Test::rankAbove) {
    return screening.user != nullptr && UserRank(screening.user) > step.lowest;
  } else if constexpr (step.test == Test::propsFit) {
    int32_t count = 0;
    if (!readS32(payload, step.offset, count) || count < 0) {
      return false;
    }
    const uint64_t needed =
        uint64_t{step.offset} + propCountSize + uint64_t{listedPropSize} * static_cast<uint32_t>(count);
    return needed <= payload.length;
  } else {
    static_assert(step.test == Test::end, "every kind of test is handled");
    return true;
  }
}

// The tests of row from index on, in order, for a message that passed the
// row's sender test and minimum length. Compiled for each row, so that a test
// costs its own comparisons and no interpretation.
template <uint32_t row, uint32_t index = 0>
Verdict runSteps(const Screening &screening) {
  constexpr Step step = simpleRules[row].steps[index];
  if constexpr (step.test == Test::end) {
    return passed();
  } else {
    if (!holds<step>(screening)) {
      return failed(step.reason);
    }
    if constexpr (index + 1 < maxStepsPerRule) {
      return runSteps<row, index + 1>(screening);
    } else {
      return passed();
    }
  }
}

}  // namespace simple

#endif  // MSGSIEVE_PLUGIN_SIMPLE_RULES_H
