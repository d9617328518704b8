#include "sender_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "document_keys.h"
#include "scenario.h"
#include "summary.h"
#include "time_text.h"
#include "tool_limits.h"

namespace hosttool {
namespace {

constexpr std::string_view otherReasonsText = "(other reasons)";
constexpr size_t reasonsShown = 3;

using capture::readDetails;

std::string localTime(uint64_t micros) {
  return micros == 0 ? "-" : timeText(static_cast<int64_t>(micros), TimeForm::plain);
}

void addInto(SenderRow &sum, const SenderRow &row) {
  for (size_t kind = 0; kind < 3; ++kind) sum.byDisposition[kind] += row.byDisposition[kind];
  sum.differing += row.differing;
  for (size_t change = 0; change < verdictChanges; ++change) sum.changes[change] += row.changes[change];
  if (row.first != 0 && (sum.first == 0 || row.first < sum.first)) sum.first = row.first;
  sum.last = std::max(sum.last, row.last);
}

}  // namespace

SenderKey SenderTable::keyOfName(std::string_view name) {
  SenderKey key;
  key.present = true;
  size_t length = std::min(name.size(), key.name.size() - 1);
  if (length < name.size()) {
    // Cut where a character begins, never inside one of UTF-8's.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) --length;
    key.cutFrom = static_cast<uint32_t>(std::min<size_t>(name.size(), UINT32_MAX));
    key.wholeHash = 0xcbf29ce484222325U;
    for (const char character : name)
      key.wholeHash = (key.wholeHash ^ static_cast<unsigned char>(character)) * 0x100000001b3U;
  }
  key.name[0] = static_cast<unsigned char>(length);
  std::memcpy(key.name.data() + 1, name.data(), length);
  return key;
}

SenderRow *SenderTable::recordedRowOf(const unsigned char *prefix, RecordSlot &slot) {
  SenderRow *row = rowOf(keyOf(readDetails(prefix)));
  std::memcpy(&slot.id, prefix + capture_format::userIdOffset, sizeof slot.id);
  slot.present = prefix[capture_format::senderPresentOffset];
  std::memcpy(slot.name, prefix + capture_format::nameOffset, sizeof slot.name);
  slot.row = row;
  return row;
}

SenderRow *SenderTable::rowOf(const SenderKey &sender) {
  auto found = rows_.find(sender);
  SenderRow *row = nullptr;
  if (found != rows_.end()) {
    row = &found->second;
  } else if (rows_.size() < maxSenders) {
    row = &rows_.emplace(sender, SenderRow{}).first->second;
  } else {
    row = &pastLimit_;
  }
  return row;
}

uint16_t SenderTable::reasonIndex(std::string_view reason) {
  const std::string_view text = reason.substr(0, std::min(reason.size(), limits::maxReasonLength));
  if (const auto found = reasonIndexes_.find(text); found != reasonIndexes_.end()) return found->second;
  if (reasonTexts_.size() >= maxReasons) return reasonIndex(otherReasonsText);
  const auto index = static_cast<uint16_t>(reasonTexts_.size());
  reasonTexts_.emplace_back(text);
  reasonIndexes_.emplace(std::string(text), index);
  return index;
}

void SenderTable::addReason(SenderRow &row, std::string_view reason) {
  const uint16_t index = reasonIndex(reason);
  for (size_t at = 0; at < row.reasonCount; ++at) {
    if (row.reasons[at].reason == index) {
      ++row.reasons[at].count;
      return;
    }
  }
  if (row.reasonCount < SenderRow::reasonsPerSender) {
    row.reasons[row.reasonCount++] = SenderReason{index, 1};
    return;
  }
  ++row.otherReasons;
}

std::vector<std::pair<const SenderKey *, const SenderRow *>> SenderTable::ordered(size_t top) const {
  std::vector<std::pair<const SenderKey *, const SenderRow *>> order;
  order.reserve(rows_.size());
  for (const auto &[key, row] : rows_) order.emplace_back(&key, &row);
  // By refused, then by messages, then by id and name so that equal rows
  // come in one order every time. Only the rows shown are put in order: the
  // rest are summed, and a million senders sort in seconds.
  const auto shown = order.begin() + static_cast<std::ptrdiff_t>(std::min(top, order.size()));
  std::partial_sort(order.begin(), shown, order.end(), [](const auto &left, const auto &right) {
    const uint64_t leftRefused = left.second->of(Disposition::refused);
    const uint64_t rightRefused = right.second->of(Disposition::refused);
    if (leftRefused != rightRefused) return leftRefused > rightRefused;
    if (left.second->messages() != right.second->messages()) return left.second->messages() > right.second->messages();
    if (left.first->present != right.first->present) return left.first->present;
    if (left.first->id != right.first->id) return left.first->id < right.first->id;
    return left.first->name < right.first->name;
  });
  return order;
}

namespace {

// A sender's reasons, most frequent first, the others summed last.
std::vector<std::pair<std::string, uint64_t>> reasonsOf(const SenderRow &row, const std::vector<std::string> &texts) {
  std::vector<std::pair<std::string, uint64_t>> reasons;
  for (size_t at = 0; at < row.reasonCount; ++at)
    reasons.emplace_back(texts[row.reasons[at].reason], row.reasons[at].count);
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto &left, const auto &right) { return left.second > right.second; });
  uint64_t other = row.otherReasons;
  while (reasons.size() > reasonsShown) {
    other += reasons.back().second;
    reasons.pop_back();
  }
  if (other != 0) reasons.emplace_back(std::string(otherReasonsText), other);
  return reasons;
}

std::string textRow(const std::string &label, const std::string &id, const SenderRow &row, bool refusalsOnly,
                    bool withDiffering) {
  char line[512];
  if (refusalsOnly) {
    std::snprintf(line, sizeof line, "%-34s %12llu  %-19s  %s\n", label.c_str(), wide(row.of(Disposition::refused)),
                  localTime(row.first).c_str(), localTime(row.last).c_str());
  } else {
    std::snprintf(line, sizeof line, "%-34s %11s %12llu %12llu %12llu %12llu  %-19s  %s\n", label.c_str(), id.c_str(),
                  wide(row.messages()), wide(row.of(Disposition::passed)), wide(row.of(Disposition::refused)),
                  wide(row.of(Disposition::dropped)), localTime(row.first).c_str(), localTime(row.last).c_str());
  }
  if (!withDiffering) return line;
  // The differing count and its split go before the times.
  std::string text = line;
  char column[96];
  std::snprintf(column, sizeof column, " %12llu %13llu %12llu %14llu %8llu", wide(row.differing), wide(row.changes[0]),
                wide(row.changes[1]), wide(row.changes[2]), wide(row.changes[3]));
  text.insert(34 + 1 + 11 + 13 * 4, column);
  return text;
}

// Hands each of the first top senders of order to shown and sums the ones past them into the row returned.
template <typename Shown>
SenderRow shownAndRest(const std::vector<std::pair<const SenderKey *, const SenderRow *>> &order, size_t top,
                       const Shown &shown) {
  SenderRow rest;
  for (size_t at = 0; at < order.size(); ++at) {
    const auto &[key, row] = order[at];
    if (at >= top) {
      addInto(rest, *row);
      continue;
    }
    shown(key, row);
  }
  return rest;
}

}  // namespace

document::Value SenderTable::describe(size_t top, bool refusalsOnly, bool withDiffering) const {
  using document::Value;
  const auto counts = [&](Value &object, const SenderRow &row) {
    if (!refusalsOnly) {
      object.add(key::messages, Value::count(row.messages()));
      if (withDiffering) {
        object.add(key::different, Value::count(row.differing));
        object.add(key::newlyRefused, Value::count(row.changes[0]));
        object.add(key::newlyPassed, Value::count(row.changes[1]));
        object.add(key::reasonChanged, Value::count(row.changes[2]));
        object.add(key::otherChange, Value::count(row.changes[3]));
      }
      object.add(key::passed, Value::count(row.of(Disposition::passed)));
    }
    object.add(key::refused, Value::count(row.of(Disposition::refused)));
    if (!refusalsOnly) object.add(key::dropped, Value::count(row.of(Disposition::dropped)));
  };
  const auto time = [](uint64_t micros) { return micros == 0 ? Value() : Value::time(static_cast<int64_t>(micros)); };
  Value table = Value::object();
  table.add(key::distinct, Value::count(rows_.size()));
  Value &rows = table.add(key::rows, Value::list());
  const auto order = ordered(top);
  const SenderRow rest = shownAndRest(order, top, [&](const SenderKey *key, const SenderRow *row) {
    Value &entry = rows.push(Value::object());
    entry.add(key::name, key->present ? Value::text(std::string(reinterpret_cast<const char *>(key->name.data() + 1),
                                                                key->name[0]))
                                      : Value());
    if (key->cutFrom != 0) entry.add(key::cutFrom, Value::count(key->cutFrom));
    entry.add(key::id, key->idKnown ? Value::number(key->id) : Value());
    counts(entry, *row);
    Value &reasons = entry.add(key::reasons, Value::list());
    for (const auto &[reason, count] : reasonsOf(*row, reasonTexts_)) {
      reasons.push(Value::object()).with(key::reason, Value::text(reason)).with(key::count, Value::count(count));
    }
    entry.add(key::first, time(row->first));
    entry.add(key::last, time(row->last));
  });
  Value &others = table.add(key::others, Value::object());
  others.add(key::senders, Value::count(order.size() > top ? order.size() - top : 0));
  counts(others, rest);
  others.add(key::first, time(rest.first));
  others.add(key::last, time(rest.last));
  table.add(key::limit, Value::count(maxSenders));
  Value &pastLimit = table.add(key::pastLimit, Value::object());
  counts(pastLimit, pastLimit_);
  pastLimit.addForText(key::first, time(pastLimit_.first));
  pastLimit.addForText(key::last, time(pastLimit_.last));
  return table;
}

namespace {

// The figures of a row of the table's text, as its description holds them.
SenderRow rowFigures(const document::Value &row) {
  SenderRow figures;
  figures.byDisposition[static_cast<size_t>(Disposition::passed)] = row[key::passed].countValue();
  figures.byDisposition[static_cast<size_t>(Disposition::refused)] = row[key::refused].countValue();
  figures.byDisposition[static_cast<size_t>(Disposition::dropped)] = row[key::dropped].countValue();
  figures.differing = row[key::different].countValue();
  figures.changes = {row[key::newlyRefused].countValue(), row[key::newlyPassed].countValue(),
                     row[key::reasonChanged].countValue(), row[key::otherChange].countValue()};
  const auto micros = [](const document::Value &time) {
    return time.isNull() ? uint64_t{0} : static_cast<uint64_t>(time.timeValue());
  };
  figures.first = micros(row[key::first]);
  figures.last = micros(row[key::last]);
  return figures;
}

}  // namespace

std::string senderTableText(const document::Value &table) {
  // The counts a table has tell its kind: a host log's knows only the
  // refusals; compare's has how many of each sender's messages differ.
  const document::Value &pastLimit = table[key::pastLimit];
  const bool refusalsOnly = !pastLimit.has(key::messages);
  const bool withDiffering = pastLimit.has(key::different);
  std::string out = "\n";
  char heading[256];
  if (refusalsOnly) {
    std::snprintf(heading, sizeof heading, "%-34s %12s  %-19s  %s\n", "sender", "refused", "first", "last");
  } else {
    std::snprintf(heading, sizeof heading, "%-34s %11s %12s %12s %12s %12s%s  %-19s  %s\n", "sender", "id", "messages",
                  "passed", "refused", "dropped",
                  withDiffering ? "    different newly refused newly passed reason changed    other" : "", "first",
                  "last");
  }
  out += heading;
  for (const document::Value &row : table[key::rows].items()) {
    const document::Value &name = row[key::name];
    // A row without a name: in a host log's table, the refusals whose line
    // named no sender that was read; elsewhere the messages without a sender.
    const std::string label =
        name.isNull()
            ? (refusalsOnly ? std::string("(no sender read)") : std::string(scenario::nobody))
            : "\"" + scenario::escaped(name.textValue()) + "\"" +
                  (row.has(key::cutFrom) ? "... (cut from " + std::to_string(row[key::cutFrom].countValue()) + " bytes)"
                                         : std::string());
    const document::Value &id = row[key::id];
    out += textRow(label, id.isNull() ? "-" : std::to_string(id.numberValue()), rowFigures(row), refusalsOnly,
                   withDiffering);
    for (const document::Value &reason : row[key::reasons].items()) {
      char line[512];
      std::snprintf(line, sizeof line, "    %-*s %12llu\n", refusalsOnly ? 30 : 30 + 12 + 13 * 3 + 1,
                    scenario::escaped(reason[key::reason].textValue()).c_str(), wide(reason[key::count].countValue()));
      out += line;
    }
  }
  const document::Value &others = table[key::others];
  if (const uint64_t count = others[key::senders].countValue(); count != 0) {
    out += textRow("(" + std::to_string(count) + (count == 1 ? " other sender)" : " other senders)"), "",
                   rowFigures(others), refusalsOnly, withDiffering);
  }
  if (rowFigures(pastLimit).messages() != 0) {
    out += textRow("(senders past the first " + std::to_string(table[key::limit].countValue()) + ")", "",
                   rowFigures(pastLimit), refusalsOnly, withDiffering);
  }
  return out;
}

}  // namespace hosttool
