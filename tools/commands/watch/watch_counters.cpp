/*
 * Turns single refusals into running totals, a ring of per-second slots and a bounded sender
 * table, and reads recent rates and the busiest senders back out of them. The add methods write;
 * the const methods sum or sort on demand. None of them locks the mutex, so the caller must hold
 * it around each call.
 */
#include "watch_counters.h"

#include <algorithm>

namespace watch {

// The stamp can only move lastRefusalMicros forward; the ring is filed by nowMicros, so old log
// lines read now count as current.
void Counters::addRefusal(size_t series, int64_t nowMicros, std::optional<int64_t> stamp) {
  ++refusals[series];
  ++refusalTotal;
  const int64_t when = stamp.value_or(nowMicros);
  if (!lastRefusalMicros || when > *lastRefusalMicros) lastRefusalMicros = when;
  const int64_t second = nowMicros / 1000000;
  Second &slot = window_[static_cast<size_t>(second) % windowSeconds];
  // Seconds 300 apart share a slot: second 1300 lands in slot 100 and clears what second 1000 left
  // there.
  if (slot.second != second) {
    slot.second = second;
    slot.counts.clear();
  }
  for (auto &[index, count] : slot.counts) {
    if (index == series) {
      ++count;
      return;
    }
  }
  slot.counts.emplace_back(static_cast<uint16_t>(series), 1);
}

void Counters::addSender(const std::string &name) {
  const auto found = senders_.find(name);
  if (found != senders_.end()) {
    ++found->second;
    return;
  }
  uint64_t start = 0;
  if (senders_.size() >= maxSenders) {
    const auto least = std::min_element(senders_.begin(), senders_.end(),
                                        [](const auto &one, const auto &other) { return one.second < other.second; });
    start = least->second;
    senders_.erase(least);
  }
  senders_.emplace(name, start + 1);
}

void Counters::addRecent(RecentRefusal refusal) {
  recent.push_back(std::move(refusal));
  while (recent.size() > recentKept) recent.pop_front();
}

std::array<uint64_t, watchlabels::seriesCount> Counters::lastSeconds(size_t seconds, int64_t nowMicros) const {
  std::array<uint64_t, watchlabels::seriesCount> sums{};
  const int64_t now = nowMicros / 1000000;
  const auto span = static_cast<int64_t>(std::min(seconds, windowSeconds));
  for (const Second &slot : window_) {
    // A slot not reused since an older second still holds its counts, so its second is checked: at
    // 1000 with a span of 60, seconds 941 to 1000 count. The -1 of an unused slot is skipped.
    if (slot.second < 0 || slot.second > now || slot.second <= now - span) continue;
    for (const auto &[index, count] : slot.counts) sums[index] += count;
  }
  return sums;
}

std::vector<std::pair<std::string, uint64_t>> Counters::topSenders(size_t count) const {
  std::vector<std::pair<std::string, uint64_t>> all(senders_.begin(), senders_.end());
  const size_t shown = std::min(count, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shown), all.end(),
                    [](const auto &one, const auto &other) {
                      // Ties go by name, because the map's iteration order is unspecified.
                      return one.second != other.second ? one.second > other.second : one.first < other.first;
                    });
  all.resize(shown);
  return all;
}

uint64_t Counters::untagged() const {
  uint64_t sum = 0;
  for (const LogFigures &log : logs) sum += log.untagged;
  return sum;
}

uint64_t Counters::undated() const {
  uint64_t sum = 0;
  for (const LogFigures &log : logs) sum += log.undated;
  return sum;
}

}  // namespace watch
