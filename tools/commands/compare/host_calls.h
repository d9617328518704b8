// compare --reports: the host calls each side makes for a message, side A's
// held and side B's matched against them as they come, and where the two
// part.
#ifndef MSGSIEVE_TOOLS_COMPARE_HOST_CALLS_H
#define MSGSIEVE_TOOLS_COMPARE_HOST_CALLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin.h"
#include "tool_limits.h"

namespace hosttool::compare {

// A host call that reaches someone (a log line, an answer, a page or a
// log-off) in the transcript's words, into line; false for the others. The
// queries (rank, room, decoding) and the storage calls change nothing anyone
// sees, so a build that asks differently does not differ.
bool heardLine(const standin::Event &event, std::string &line);

inline uint64_t hashLine(uint64_t hash, std::string_view line) {
  // FNV-1a over the line and its length, so that lines cannot run together.
  constexpr uint64_t prime = 0x100000001B3ULL;
  for (const char character : line) hash = (hash ^ static_cast<unsigned char>(character)) * prime;
  return (hash ^ line.size()) * prime;
}
inline constexpr uint64_t hashStart = 0xCBF29CE484222325ULL;

// Side A's host calls for one message, in order: held as text while they fit
// in limits::maxHeldReport, the rest hashed.
class HeldReport {
 public:
  void begin() {
    count_ = 0;
    held_ = 0;
    heldBytes_ = 0;
    overflowed_ = false;
    tailHash_ = hashStart;
  }

  void add(std::string line) {
    if (!overflowed_ && heldBytes_ + line.size() <= limits::maxHeldReport) {
      heldBytes_ += line.size();
      if (held_ == lines_.size()) {
        lines_.push_back(std::move(line));
      } else {
        lines_[held_] = std::move(line);
      }
      ++held_;
    } else {
      overflowed_ = true;
      tailHash_ = hashLine(tailHash_, line);
    }
    ++count_;
  }

  uint64_t count() const { return count_; }
  size_t held() const { return held_; }
  bool overflowed() const { return overflowed_; }
  uint64_t tailHash() const { return tailHash_; }
  const std::string &line(size_t index) const { return lines_[index]; }

 private:
  std::vector<std::string> lines_;  // keep their room from one message to the next
  uint64_t count_ = 0;
  size_t held_ = 0;
  size_t heldBytes_ = 0;
  bool overflowed_ = false;
  uint64_t tailHash_ = hashStart;
};

// Where two sides' host calls for a message part.
struct ReportDifference {
  uint64_t index = 0;  // the first host call that differs, counted from 0
  bool known = false;  // false: they differ only beyond what side A's held
  std::string a;       // empty: side A made no more calls
  std::string b;
};

// Side B's host calls for one message, matched against side A's as they come.
class MatchedReport {
 public:
  explicit MatchedReport(const HeldReport &held) : held_(held) {}

  void begin() {
    count_ = 0;
    tailHash_ = hashStart;
    differs_ = false;
  }

  void add(std::string line) {
    const uint64_t index = count_++;
    if (index < held_.held()) {
      if (!differs_ && line != held_.line(index)) differ(index, held_.line(index), std::move(line));
    } else if (held_.overflowed()) {
      tailHash_ = hashLine(tailHash_, line);
    } else if (!differs_) {
      differ(index, std::string(), std::move(line));
    }
  }

  bool same() const {
    return !differs_ && count_ == held_.count() && (!held_.overflowed() || tailHash_ == held_.tailHash());
  }

  // Once the message is screened by both and same() is false.
  ReportDifference difference() const {
    if (differs_) return difference_;
    ReportDifference difference;
    if (count_ < held_.held()) {
      difference.index = count_;
      difference.known = true;
      difference.a = held_.line(count_);
    } else {
      difference.index = held_.held();
    }
    return difference;
  }

 private:
  void differ(uint64_t index, const std::string &a, std::string b) {
    differs_ = true;
    difference_.index = index;
    difference_.known = true;
    difference_.a = a;
    difference_.b = std::move(b);
  }

  const HeldReport &held_;
  uint64_t count_ = 0;
  uint64_t tailHash_ = hashStart;
  bool differs_ = false;
  ReportDifference difference_;
};

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_HOST_CALLS_H
