// Counts per sender: how many messages each sender sent, how many passed,
// were refused and were dropped, its most frequent reasons and when its
// first and last message came; printed ordered by refused, then by
// messages, the first rows on their own and the rest summed.
//
// A sender is told by its user id and its name as the record holds them (a
// host log names only the name). Memory is bounded (the table's bounds are
// among the tool's limits, tool_limits.h), and the table says how many
// messages came past them.
#ifndef MSGSIEVE_TOOLS_SENDER_TABLE_H
#define MSGSIEVE_TOOLS_SENDER_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture_reader.h"
#include "document.h"
#include "tool_limits.h"
#include "vocabulary.h"

namespace hosttool {

struct SenderKey {
  bool present = false;  // false: the messages without a sender
  bool unread = false;   // the messages of a log line that named no sender the tool could read
  bool idKnown = false;  // a capture records the id; a host log does not
  int32_t id = 0;
  std::array<unsigned char, capture_format::nameSize> name{};  // a length byte, then the characters
  // A log's name longer than the field: its length, and a hash of all of
  // it, so that two names cut alike stay two senders (0: not cut).
  uint32_t cutFrom = 0;
  uint64_t wholeHash = 0;

  bool operator==(const SenderKey &other) const {
    return present == other.present && unread == other.unread && idKnown == other.idKnown && id == other.id &&
           name == other.name && cutFrom == other.cutFrom && wholeHash == other.wholeHash;
  }
};

struct SenderKeyHash {
  size_t operator()(const SenderKey &key) const {
    uint64_t hash =
        0xcbf29ce484222325U ^ static_cast<uint32_t>(key.id) ^ (key.present ? 0x100000000U : 0) ^ key.wholeHash;
    for (size_t at = 0; at <= key.name[0] && at < key.name.size(); ++at) {
      hash = (hash ^ key.name[at]) * 0x100000001b3U;
    }
    return static_cast<size_t>(hash);
  }
};

struct SenderReason {
  uint16_t reason = 0;  // its place among the table's reason texts
  uint64_t count = 0;
};

// How a message that two sides of a compare treat differently changes from
// side A to side B: refused by B where A passed it, passed by B where A
// refused it, refused by both for different reasons, or otherwise (refused
// against dropped, another message handed back, only the host calls).
enum class VerdictChange : uint8_t { newlyRefused, newlyPassed, reasonChanged, other };
inline constexpr size_t verdictChanges = 4;

struct SenderRow {
  static constexpr size_t reasonsPerSender = limits::reasonsPerSender;
  uint64_t byDisposition[3] = {};  // passed, refused, dropped
  std::array<SenderReason, reasonsPerSender> reasons{};
  uint8_t reasonCount = 0;
  uint64_t otherReasons = 0;                       // refusals of the sender's reasons past reasonsPerSender
  uint64_t differing = 0;                          // compare: the messages the two sides treated differently
  std::array<uint64_t, verdictChanges> changes{};  // compare: the same by VerdictChange
  uint64_t first = 0;                              // microseconds since the epoch; 0: no time known
  uint64_t last = 0;

  uint64_t messages() const { return byDisposition[0] + byDisposition[1] + byDisposition[2]; }
  uint64_t of(Disposition disposition) const { return byDisposition[static_cast<size_t>(disposition)]; }
};

class SenderTable {
 public:
  static constexpr size_t maxSenders = limits::maxSenders;
  static constexpr size_t maxReasons = limits::maxSenderReasons;

  // The key of a version 2 record's sender.
  static SenderKey keyOf(const capture::RecordDetails &details) {
    SenderKey key;
    if (!details.senderPresent) return key;
    key.present = true;
    key.idKnown = true;
    key.id = details.userId;
    std::memcpy(key.name.data(), details.name, key.name.size());
    // Bytes past the name's length say nothing of the sender.
    const size_t length = key.name[0] < key.name.size() ? key.name[0] : key.name.size() - 1;
    key.name[0] = static_cast<unsigned char>(length);
    std::memset(key.name.data() + 1 + length, 0, key.name.size() - 1 - length);
    return key;
  }
  // The key of a sender a host log names.
  static SenderKey keyOfName(std::string_view name);
  // The key of the refusals whose log line names no sender that was read.
  static SenderKey unreadKey() {
    SenderKey key;
    key.unread = true;
    return key;
  }

  // One message of sender, with the verdict it had and when it came (0: not known).
  void add(const SenderKey &sender, Disposition disposition, std::string_view reason, uint64_t micros) {
    count(*rowOf(sender), disposition, reason, micros);
  }

 private:
  void count(SenderRow &row, Disposition disposition, std::string_view reason, uint64_t micros) {
    ++row.byDisposition[static_cast<size_t>(disposition)];
    if (disposition == Disposition::refused) addReason(row, reason);
    if (micros != 0) {
      if (row.first == 0 || micros < row.first) row.first = micros;
      if (micros > row.last) row.last = micros;
    }
  }

 public:
  // Asks for what the records ahead will need, as a replay reaches them:
  // the slot of the sender of the record two ahead, and the row of the one
  // next (its slot asked for one record before). On a mix of many senders
  // in no order, each message's slot and row would otherwise be two cache
  // misses, one after the other.
  void prefetchAhead(const unsigned char *nextPrefix, const unsigned char *afterNextPrefix) const {
    if (afterNextPrefix != nullptr) __builtin_prefetch(&recordSlots_[slotOf(idIn(afterNextPrefix))]);
    if (nextPrefix == nullptr) return;
    const RecordSlot &slot = recordSlots_[slotOf(idIn(nextPrefix))];
    if (slot.row == nullptr) return;
    __builtin_prefetch(slot.row);
    __builtin_prefetch(reinterpret_cast<const char *>(slot.row) + sizeof(SenderRow) - 1);
  }

  // One message of a version 2 record's sender, read from the record's
  // prefix as it lies in the capture. Inline: a replay counts every message.
  void addRecorded(const unsigned char *prefix, Disposition disposition, std::string_view reason, uint64_t micros) {
    int32_t id = 0;
    std::memcpy(&id, prefix + capture_format::userIdOffset, sizeof id);
    const unsigned char present = prefix[capture_format::senderPresentOffset];
    // A direct-mapped table by user id in front of the map, as the summary
    // has by type code, compared with the prefix's bytes where they lie: a
    // key built field by field on the stack and read back wider stalls, and
    // the map's chains cost dependent loads; together they more than doubled
    // a replay's own time on the bench mix.
    RecordSlot &slot = recordSlots_[slotOf(id)];
    SenderRow *row = slot.row != nullptr && slot.id == id && slot.present == present && sameName(slot.name, prefix)
                         ? slot.row
                         : recordedRowOf(prefix, slot);
    count(*row, disposition, reason, micros);
    lastRow_ = row;
  }

  // The message counted last is one the two sides of a compare treat
  // differently, in this way.
  void noteDifference(VerdictChange change) {
    if (lastRow_ == nullptr) return;
    ++lastRow_->differing;
    ++lastRow_->changes[static_cast<size_t>(change)];
  }

  size_t distinct() const { return rows_.size(); }
  uint64_t pastLimit() const { return pastLimit_.messages(); }

  // The table described for a document's "senders", once for both forms
  // (the text is senderTableText's): at most top rows, the others summed
  // in one. refusalsOnly: the counts of a host log, which knows only the
  // refusals. withDiffering: compare's table, with how many of each
  // sender's messages the two sides treated differently.
  document::Value describe(size_t top, bool refusalsOnly, bool withDiffering = false) const;

 private:
  // A recorded sender as its record's prefix holds it, raw.
  struct RecordSlot {
    int32_t id = 0;
    unsigned char present = 0;
    unsigned char name[capture_format::nameSize] = {};
    SenderRow *row = nullptr;  // null: free
  };
  // The name field compared a word at a time, inline: a call of memcmp for
  // 32 bytes costs more than the compare.
  static bool sameName(const unsigned char *held, const unsigned char *prefix) {
    uint64_t difference = 0;
    for (size_t at = 0; at < capture_format::nameSize; at += sizeof(uint64_t)) {
      uint64_t mine = 0;
      uint64_t theirs = 0;
      std::memcpy(&mine, held + at, sizeof mine);
      std::memcpy(&theirs, prefix + capture_format::nameOffset + at, sizeof theirs);
      difference |= mine ^ theirs;
    }
    return difference == 0;
  }
  static int32_t idIn(const unsigned char *prefix) {
    int32_t id = 0;
    std::memcpy(&id, prefix + capture_format::userIdOffset, sizeof id);
    return id;
  }
  static constexpr size_t slotBits = 12;
  static size_t slotOf(int32_t id) {
    return static_cast<size_t>((static_cast<uint32_t>(id) * 0x9E3779B1U) >> (32U - slotBits));
  }
  SenderRow *rowOf(const SenderKey &sender);
  // Apart, so that the common case stays small: a sender not in its slot.
  [[gnu::noinline]] SenderRow *recordedRowOf(const unsigned char *prefix, RecordSlot &slot);
  void addReason(SenderRow &row, std::string_view reason);
  uint16_t reasonIndex(std::string_view reason);
  // The rows, the first top of them in the table's order.
  std::vector<std::pair<const SenderKey *, const SenderRow *>> ordered(size_t top) const;

  std::unordered_map<SenderKey, SenderRow, SenderKeyHash> rows_;
  SenderRow pastLimit_;
  SenderRow *lastRow_ = nullptr;
  std::vector<RecordSlot> recordSlots_ = std::vector<RecordSlot>(size_t{1} << slotBits);
  std::vector<std::string> reasonTexts_;
  // Found by the reason's own bytes, without a string made of them for each
  // refused message.
  struct ReasonHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, uint16_t, ReasonHash, std::equal_to<>> reasonIndexes_;
};

// The table a document describes as text, after a blank line.
std::string senderTableText(const document::Value &table);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SENDER_TABLE_H
