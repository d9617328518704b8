// The rules for messages whose payload has inner structure: drawings, room
// data blocks, blow-through lists and extended-info entries. Every sum that is
// compared with a length is formed in 64 bits, so a count that would reach
// past 2^32 bytes fails its length test on a 32-bit host too.
#include <cstdint>

#include "extended_info.h"
#include "report.h"
#include "report_text.h"
#include "rules.h"
#include "settings.h"

namespace {

// ---- 'draw' ----

constexpr uint32_t drawHeaderSize = 10;  // the fixed part before the figure's data
constexpr uint64_t drawKindOffset = 4;
constexpr uint64_t drawDataLengthOffset = 6;

constexpr uint8_t pathKind = 0;
constexpr uint64_t pathFirstValueOffset = 10;
constexpr uint64_t pathPointCountOffset = 12;
constexpr uint32_t pathMinimumLength = 14;  // long enough for both 16-bit values, at 10 and 12
constexpr uint32_t pathPointSize = 4;
constexpr int16_t pathPointCountFloor = -2;  // below it the count is nonsense

// A figure is checked by its payload length and by a run of signed 16-bit
// values, none of which may be negative. Kinds that need no check have no
// values.
struct FigureRule {
  uint8_t kind;
  uint32_t minimumLength;
  uint32_t maximumLength;
  const char *lengthReason;
  uint32_t firstValueOffset;
  uint32_t valueCount;
  const char *negativeValueReason;
};

constexpr FigureRule figureRules[] = {
    {1, 26, UINT32_MAX, "bad draw shape length", 18, 4, "bad shape bounds"},  // a shape
    {3, 0, UINT32_MAX, nullptr, 0, 0, nullptr},
    {4, 0, UINT32_MAX, nullptr, 0, 0, nullptr},
    {5, 21, 21, "too short for data", 10, 4, "ellipse: negative point"},  // an ellipse
};

constexpr bool valuesLieInsideMinimumLength() {
  for (const FigureRule &rule : figureRules) {
    if (rule.firstValueOffset + 2 * rule.valueCount > rule.minimumLength) {
      return false;
    }
  }
  return true;
}
static_assert(valuesLieInsideMinimumLength(), "a figure's values must lie inside its minimum length");

Verdict screenFigure(Payload payload, const FigureRule &rule) {
  if (payload.length < rule.minimumLength || payload.length > rule.maximumLength) {
    return refused(rule.lengthReason);
  }
  for (uint32_t index = 0; index < rule.valueCount; ++index) {
    int16_t value = 0;
    if (!readS16(payload, uint64_t{rule.firstValueOffset} + 2 * uint64_t{index}, value)) {
      return refused(rule.lengthReason);
    }
    if (value < 0) {
      return refused(rule.negativeValueReason);
    }
  }
  return passed();
}

// Reasons that several checks give. A verdict keeps the pointer, so they live
// in static storage, never on the stack.
constexpr char pathTooShortForValues[] = "too short (3)";
constexpr char pathTooShortForPoints[] = "too short (4)";

Verdict screenPath(Payload payload) {
  int16_t firstValue = 0;
  int16_t pointCount = 0;
  if (payload.length < pathMinimumLength || !readS16(payload, pathFirstValueOffset, firstValue) ||
      !readS16(payload, pathPointCountOffset, pointCount)) {
    return refused(pathTooShortForValues);
  }
  if (pointCount < pathPointCountFloor) {
    return refused(pathTooShortForPoints);
  }
  if (pointCount >= 0 &&
      payload.length < uint64_t{pathPointSize} * static_cast<uint64_t>(pointCount) + drawHeaderSize) {
    return refused(pathTooShortForPoints);
  }
  // A count of -1 or -2 is not too short, but it is no point either.
  if (firstValue < 0 || pointCount < 0) {
    return refused("bad draw path point");
  }
  return passed();
}

// ---- 'rAst' ----

constexpr uint32_t assetMinimumLength = 68;
constexpr uint64_t assetDescriptionSize = 64;
constexpr uint64_t assetSizeOffset = 12;
constexpr uint64_t assetSizeCopyOffset = 28;

// The fixed words of the description; each must hold exactly its value.
struct FixedWord {
  uint64_t offset;
  uint32_t value;
};
constexpr FixedWord assetFixedWords[] = {{16, 0}, {20, 0x00010000}};

constexpr char assetBadData[] = "too short or bad data";

// ---- 'blow' ----

constexpr uint32_t blowFixedSize = 12;  // also the least length worth reading
constexpr uint64_t blowItemCountOffset = 4;
constexpr uint64_t blowItemSize = 4;

constexpr char blowTooShort[] = "too short for data";

// ---- 'sInf' ----

enum class EntryCheck : uint8_t {
  countedText,  // the data opens with a length byte that is L - 1
  nonEmpty,     // L > 0
};

struct EntryRule {
  uint32_t tag;
  EntryCheck check;
  const char *reason;
};

constexpr EntryRule entryRules[] = {
    {nameEntryTag, EntryCheck::countedText, "too short for data"},
    {passwordEntryTag, EntryCheck::countedText, "too short for data"},
    {typeEntryTag, EntryCheck::nonEmpty, "invalid eh->length"},
};

// Checks one entry whose L is not negative. An entry with an unknown tag
// drops the message.
Verdict screenInfoEntry(Payload payload, const InfoEntry &entry) {
  for (const EntryRule &rule : entryRules) {
    if (rule.tag != entry.tag) {
      continue;
    }
    if (entry.dataLength <= 0) {
      return refused(rule.reason);
    }
    if (rule.check == EntryCheck::countedText) {
      uint8_t textLength = 0;
      if (!readU8(payload, entry.offset + infoEntryHeaderSize, textLength) ||
          static_cast<int64_t>(entry.dataLength) != int64_t{textLength} + 1) {
        return refused(rule.reason);
      }
    }
    return passed();
  }
  return dropped();
}

}  // namespace

Verdict screenDraw(const Screening &screening) {
  const Payload payload = screening.payload;
  if (payload.length < drawHeaderSize) {
    return refused("too short (1)");
  }
  uint16_t dataLength = 0;
  uint8_t kind = 0;
  if (!readU16(payload, drawDataLengthOffset, dataLength) || payload.length < uint64_t{dataLength} + drawHeaderSize ||
      !readU8(payload, drawKindOffset, kind)) {
    return refused("too short (2)");
  }
  if (kind == pathKind) {
    return screenPath(payload);
  }
  for (const FigureRule &rule : figureRules) {
    if (rule.kind == kind) {
      return screenFigure(payload, rule);
    }
  }
  return refused("bad draw type");
}

Verdict screenRoomAsset(const Screening &screening) {
  const Payload payload = screening.payload;
  if (payload.length < assetMinimumLength) {
    return refused("message too short");
  }
  uint32_t blockSize = 0;
  uint32_t blockSizeCopy = 0;
  if (!readU32(payload, assetSizeOffset, blockSize) || payload.length < uint64_t{blockSize} + assetDescriptionSize ||
      !readU32(payload, assetSizeCopyOffset, blockSizeCopy)) {
    return refused(assetBadData);
  }
  for (const FixedWord &word : assetFixedWords) {
    uint32_t value = 0;
    if (!readU32(payload, word.offset, value) || value != word.value) {
      return refused(assetBadData);
    }
  }
  return blockSizeCopy == blockSize ? passed() : refused(assetBadData);
}

Verdict screenBlowThru(const Screening &screening) {
  const Payload payload = screening.payload;
  // Signed on both sides: a limit that is somehow not positive refuses everything.
  if (int64_t{payload.length} > int64_t{screening.storage->maxBlowThru}) {
    return refused("exceeds max blowthru size");
  }
  if (payload.length < blowFixedSize) {
    return refused(blowTooShort);
  }
  uint32_t itemCount = 0;
  if (!readU32(payload, blowItemCountOffset, itemCount) ||
      payload.length < blowItemSize * uint64_t{itemCount} + blowFixedSize) {
    return refused(blowTooShort);
  }
  return passed();
}

Verdict screenExtendedInfo(const Screening &screening) {
  // The trace comes first, whatever the message is and whoever sent it, so
  // this rule looks at the sender itself.
  if ((screening.storage->flags & settings::debugExtendedInfoBit) != 0) {
    makeLogEntry(screening.userRef, screening.storage, screening.message, reporttext::traceReason);
  }
  if (screening.user == nullptr) {
    return refused(userMissingReason);
  }
  const Payload payload = screening.payload;
  if (payload.length < firstInfoEntryOffset) {
    return refused("too short (1)");
  }
  uint64_t offset = firstInfoEntryOffset;
  InfoEntry entry{};
  while (readInfoEntry(payload, offset, entry)) {
    if (entry.dataLength < 0) {
      return refused("negative internal length");
    }
    const Verdict verdict = screenInfoEntry(payload, entry);
    if (verdict.outcome != Outcome::pass) {
      return verdict;
    }
    offset = nextInfoEntryOffset(entry);
  }
  // Anything left over is either 1 to 8 bytes, too few for an entry, or an
  // entry that runs past the end.
  return offset == payload.length ? passed() : refused("length doesn't match data");
}
