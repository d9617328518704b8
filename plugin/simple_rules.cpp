// The interpreter of the simple rules (their rows are in simple_rules.h).
#include <cstdint>

#include "host_abi.h"
#include "payload.h"
#include "records.h"
#include "rules.h"
#include "simple_rules.h"

namespace {

using simple::SimpleRule;
using simple::Step;
using simple::Test;
using simple::UserRule;

// Each entry of a prop list: the signed 32-bit count, then this many bytes per prop.
constexpr uint32_t listedPropSize = 8;
constexpr uint32_t propCountSize = 4;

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

Verdict failed(const char *reason) { return reason != simple::dropQuietly ? refused(reason) : dropped(); }

// Apart, so that the rows without further tests take a path with nothing to save.
[[gnu::noinline]] Verdict runSteps(const Screening &screening, const SimpleRule &rule) {
  for (const Step &step : rule.steps) {
    if (step.test == Test::end) {
      break;
    }
    if (!holds(screening, step)) {
      return failed(step.reason);
    }
  }
  return passed();
}

}  // namespace

Verdict screenSimpleMessage(const Screening &screening) {
  const SimpleRule *rule = screening.simpleRule;
  if (rule == nullptr) {
    return refused(unknownTypeReason);
  }
  if (rule->userRule == UserRule::unlessEmpty && screening.payload.length == 0) {
    return passed();
  }
  // The sender is tested first: it nearly always exists, whatever the type.
  if (screening.user == nullptr && rule->userRule != UserRule::none) {
    return refused(userMissingReason);
  }
  if (screening.payload.length < rule->minimumLength.bytes) {
    return failed(rule->minimumLength.reason);
  }
  // Most rows end with their length; the others run their tests in order.
  return rule->steps[0].test == Test::end ? passed() : runSteps(screening, *rule);
}
