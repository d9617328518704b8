// What watch has counted, as every output shows it: the refusals per type
// code and reason (bounded labels, see watch_labels.h), the traces, the
// reports that could not be read back, and per log the lines, bytes,
// rotations and read errors. The reading thread writes it and the metrics
// server's thread reads it, each under the mutex.
//
// Memory is bounded whatever the run's length: the counters are fixed
// arrays, the last five minutes one ring of 300 seconds of at most one entry
// per series each, the last refusals a ring of a few, and the senders a
// table of at most maxSenders names (when it is full, the least frequent
// gives its place to a new one, whose count starts from the one it took
// over, as the space-saving sketch does, so the top senders stay right).
#ifndef MSGSIEVE_TOOLS_WATCH_COUNTERS_H
#define MSGSIEVE_TOOLS_WATCH_COUNTERS_H

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "watch_labels.h"

namespace watch {

inline constexpr size_t windowSeconds = 300;
inline constexpr size_t recentKept = 8;
inline constexpr size_t maxSenders = 1024;

// One log given, as the outputs show it.
struct LogFigures {
  std::string name;  // as given; <stdin> for -
  uint64_t lines = 0;
  uint64_t bytes = 0;
  uint64_t renamed = 0;    // rotations by rename (or a new file in its place)
  uint64_t truncated = 0;  // rotations by copy and truncate
  uint64_t readErrors = 0;
  uint64_t untagged = 0;  // report lines without the plug-in's tag
  uint64_t undated = 0;   // reports without a stamp read
  bool open = false;      // a file is being followed
  std::string state;      // what the live view says of it: "following", "waiting: ..."
};

struct RecentRefusal {
  int64_t readMicros = 0;
  std::string typeText;
  std::string reason;
  std::string sender;  // empty: none read
  std::string where;   // FILE:LINE
};

class Counters {
 public:
  std::mutex mutex;
  int64_t startMicros = 0;
  std::array<uint64_t, watchlabels::seriesCount> refusals{};
  uint64_t refusalTotal = 0;
  uint64_t traces = 0;
  uint64_t incomplete = 0;
  std::optional<int64_t> lastRefusalMicros;  // its stamp, or when it was read
  std::vector<LogFigures> logs;
  std::deque<RecentRefusal> recent;

  void addRefusal(size_t series, int64_t nowMicros, std::optional<int64_t> stamp);
  void addSender(const std::string &name);
  void addRecent(RecentRefusal refusal);

  // The refusals of the last seconds (up to windowSeconds) before now, per
  // series.
  std::array<uint64_t, watchlabels::seriesCount> lastSeconds(size_t seconds, int64_t nowMicros) const;
  // The senders by refusals, most first, at most count.
  std::vector<std::pair<std::string, uint64_t>> topSenders(size_t count) const;
  uint64_t untagged() const;
  uint64_t undated() const;

 private:
  struct Second {
    int64_t second = -1;
    std::vector<std::pair<uint16_t, uint32_t>> counts;  // series, refusals
  };
  std::array<Second, windowSeconds> window_{};
  std::unordered_map<std::string, uint64_t> senders_;
};

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_COUNTERS_H
