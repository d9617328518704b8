// The summary that replay prints: per type code how many messages passed,
// were refused (with a line per reason) and were dropped. Counting is inline,
// since a replay counts every message of the capture; printing is apart.
#ifndef MSGSIEVE_TOOLS_SUMMARY_H
#define MSGSIEVE_TOOLS_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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
  // Each type seen counts its dispositions in a slot of an open-addressed table,
  // so that a message costs a hash and an increment; settle() hands the
  // slots' counts to the types' rows (each its own, or the others'). Rows
  // never move or go, and a type once lumped with the others stays there.
  // Past half full, new types count in their rows directly.
  struct alignas(32) Slot {
    uint32_t type = 0;
    uint32_t used = 0;
    uint64_t byDisposition[Counts::dispositionCount] = {};
  };
  static constexpr size_t slotBits = 12;
  static constexpr size_t slotCount = size_t{1} << slotBits;
  static constexpr size_t maxUsedSlots = slotCount / 2;
  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(slotCount);
  // The row of each used slot: its reasons, and where its counts go.
  std::unique_ptr<Counts *[]> slotRows = std::make_unique<Counts *[]>(slotCount);
  size_t usedSlots = 0;

  static size_t slotOf(uint32_t type) {
    return static_cast<size_t>((uint64_t{type} * 0x9E3779B97F4A7C15U) >> (64U - slotBits));
  }

  void add(uint32_t type, const ScreenResult &verdict) {
    const size_t index = slotOf(type);
    Slot &slot = slots[index];
    if (slot.used != 0 && slot.type == type) [[likely]] {
      countIn(index, verdict);
    } else {
      addElsewhere(type, verdict);
    }
  }

  void countIn(size_t index, const ScreenResult &verdict) {
    ++slots[index].byDisposition[static_cast<size_t>(verdict.disposition)];
    if (verdict.disposition == Disposition::refused) [[unlikely]]
      slotRows[index]->addReason(verdict.reason);
  }

  // A type met for the first time, one whose slot is further on, or one
  // beyond the table.
  [[gnu::noinline]] void addElsewhere(uint32_t type, const ScreenResult &verdict) {
    size_t index = slotOf(type);
    while (slots[index].used != 0) {
      if (slots[index].type == type) {
        countIn(index, verdict);
        return;
      }
      index = (index + 1) & (slotCount - 1);
    }
    Counts &row = searchRow(type);
    if (usedSlots < maxUsedSlots) {
      slots[index].type = type;
      slots[index].used = 1;
      slotRows[index] = &row;
      ++usedSlots;
      countIn(index, verdict);
    } else {
      row.add(verdict);
    }
  }

  Counts &searchRow(uint32_t type) {
    auto found = byType.find(type);
    if (found == byType.end() && byType.size() < maxTypeRows) found = byType.emplace(type, Counts{}).first;
    return found != byType.end() ? found->second : otherTypes;
  }

  // Once, when the counting is over.
  void settle() {
    for (size_t index = 0; index < slotCount; ++index) {
      Slot &slot = slots[index];
      if (slot.used == 0) continue;
      for (size_t kind = 0; kind < Counts::dispositionCount; ++kind) {
        slotRows[index]->byDisposition[kind] += slot.byDisposition[kind];
        slot.byDisposition[kind] = 0;
      }
    }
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
