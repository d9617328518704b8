// The summary that replay prints: per type code how many messages passed,
// were refused (with a line per reason) and were dropped. Counting is inline,
// since a replay counts every message of the capture; printing is apart.
#ifndef MSGSIEVE_TOOLS_SUMMARY_H
#define MSGSIEVE_TOOLS_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace hosttool {

// Beyond these the rest is lumped together, so that a capture of garbage
// cannot make the summary grow without bound.
inline constexpr size_t maxTypeRows = 1024;
inline constexpr size_t maxReasonRows = 64;
inline constexpr std::string_view otherReasons = "(other reasons)";

struct Counts {
  static constexpr size_t dispositionCount = 3;
  // Indexed by Disposition, so that counting a message is one increment.
  uint64_t byDisposition[dispositionCount] = {};
  std::map<std::string, uint64_t, std::less<>> refusedBy;

  uint64_t of(Disposition disposition) const { return byDisposition[static_cast<size_t>(disposition)]; }
  uint64_t messages() const { return byDisposition[0] + byDisposition[1] + byDisposition[2]; }

  void add(const ScreenResult &verdict) {
    ++byDisposition[static_cast<size_t>(verdict.disposition)];
    if (verdict.disposition == Disposition::refused) addReason(verdict.reason);
  }

  // Apart, so that counting a passed message has nothing to set up.
  [[gnu::noinline]] void addReason(std::string_view reason) {
    auto found = refusedBy.find(reason);
    if (found == refusedBy.end()) {
      const bool room = refusedBy.size() < maxReasonRows;
      found = refusedBy.emplace(room ? reason : otherReasons, 0).first;
    }
    ++found->second;
  }

  void addDispositions(const Counts &other) {
    for (size_t kind = 0; kind < dispositionCount; ++kind) byDisposition[kind] += other.byDisposition[kind];
  }
};
static_assert(static_cast<size_t>(Disposition::dropped) < Counts::dispositionCount, "every disposition has its count");

struct Summary {
  std::map<uint32_t, Counts> byType;
  Counts otherTypes;

  void add(uint32_t type, const ScreenResult &verdict) { rowOf(type).add(verdict); }

  // Where each type's row is, in an open-addressed table in front of the
  // map, so that finding a message's row costs a hash and a compare. A tree
  // of the few dozen types of a capture takes a handful of mispredicted steps
  // instead: the pass-through replay of the bench mix ran 2.9 times slower
  // with the map alone, and 2.2 times with an unordered_map (see
  // bench/README.md). Rows never move, so the table can point at them; past
  // half full, a new type is looked up in the map each time.
  struct Slot {
    uint32_t type = 0;
    Counts *row = nullptr;  // null: the slot is free
  };
  static constexpr size_t slotBits = 12;
  static constexpr size_t slotCount = size_t{1} << slotBits;
  std::vector<Slot> slots = std::vector<Slot>(slotCount);
  size_t usedSlots = 0;

  Counts &rowOf(uint32_t type) {
    size_t index = static_cast<size_t>((uint64_t{type} * 0x9E3779B97F4A7C15U) >> (64U - slotBits));
    for (; slots[index].row != nullptr; index = (index + 1) & (slotCount - 1)) {
      if (slots[index].type == type) [[likely]]
        return *slots[index].row;
    }
    return firstRowOf(type, slots[index]);
  }

  // Apart, so that the common case stays small: a type not in the table yet.
  [[gnu::noinline]] Counts &firstRowOf(uint32_t type, Slot &freeSlot) {
    auto found = byType.find(type);
    if (found == byType.end() && byType.size() < maxTypeRows) found = byType.emplace(type, Counts{}).first;
    Counts &row = found != byType.end() ? found->second : otherTypes;
    if (usedSlots < slotCount / 2) {
      freeSlot = Slot{type, &row};
      ++usedSlots;
    }
    return row;
  }

  // The sum of the rows, without their reasons.
  Counts total() const {
    Counts sum;
    for (const auto &[type, counts] : byType) sum.addDispositions(counts);
    sum.addDispositions(otherTypes);
    return sum;
  }
};

inline unsigned long long wide(uint64_t value) { return static_cast<unsigned long long>(value); }

// The table, the totals and the rate, on standard output.
void printSummary(const Summary &summary, uint64_t bytes, double seconds);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SUMMARY_H
