// The progress line of a long command (replay, compare, refusals, ...): on
// standard error, only when it is a terminal, redrawn a few times a second
// by a thread of its own, so that it stays true while the input stalls and
// costs the command's loop no more than two stores a message. It shows the
// counts so far, the bytes read of the input's size where that is known
// (with a bar and the share), the rate of the last seconds ("waiting for
// input" while nothing comes) and the time left.
#ifndef MSGSIEVE_TOOLS_PROGRESS_H
#define MSGSIEVE_TOOLS_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace hosttool {

// What the line counts: the items of the input ("message", "messages") and,
// when found names them, a second count of what was found among them.
struct ProgressWords {
  std::string_view item;
  std::string_view items;
  std::string_view foundItem;  // empty: no second count
  std::string_view foundItems;
};

// One moment of a command.
struct ProgressState {
  uint64_t items = 0;
  uint64_t found = 0;
  uint64_t bytes = 0;       // read of the input so far
  uint64_t totalBytes = 0;  // the input's size; 0 when it is not known (a pipe)
  double seconds = 0;       // since the command began
  // The rate of the last seconds: the items counted in recentSeconds (0: not
  // known yet, the whole run's rate is shown).
  uint64_t recentItems = 0;
  double recentSeconds = 0;
  bool stalled = false;  // nothing has come for a second or more: waiting for input
};

// The line for that moment, at most width characters (0: no limit; the bar,
// then the rate, then the time left make room, in that order). utf8: the bar
// in block characters, otherwise in ASCII.
std::string progressLine(const ProgressState &state, const ProgressWords &words, bool utf8, size_t width);

// Whether the locale the environment names (LC_ALL, LC_CTYPE, LANG) writes
// UTF-8, and so whether the tool may print characters beyond ASCII. The
// tool's own locale stays "C", so that no number is written otherwise.
bool localeIsUtf8();

class ProgressMeter {
 public:
  // Shows the line when wanted (no --no-progress) and standard error is a
  // terminal; otherwise does nothing at all.
  ProgressMeter(bool wanted, uint64_t totalBytes, const ProgressWords &words);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter &) = delete;
  ProgressMeter &operator=(const ProgressMeter &) = delete;

  bool shown() const { return thread_.joinable(); }

  // What the command has done so far: called from its loop, as often as it
  // likes.
  void update(uint64_t items, uint64_t bytes) {
    items_.store(items, std::memory_order_relaxed);
    bytes_.store(bytes, std::memory_order_relaxed);
  }
  void updateFound(uint64_t found) { found_.store(found, std::memory_order_relaxed); }

  // Stops the redrawing and clears the line, before the summary is printed.
  void finish();

  // How often the line is redrawn.
  static constexpr std::chrono::milliseconds period{250};

 private:
  void redraw();
  void draw();

  // A count at a moment, for the rate of the last seconds.
  struct Sample {
    uint64_t items = 0;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point at;
  };

  ProgressWords words_;
  uint64_t totalBytes_;
  bool utf8_ = false;
  std::chrono::steady_clock::time_point began_;
  std::atomic<uint64_t> items_{0};
  std::atomic<uint64_t> found_{0};
  std::atomic<uint64_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  // The drawing thread's own: the window the current rate is taken over,
  // and when the counts last moved.
  Sample windowStart_;
  Sample windowNext_;
  Sample lastMoved_;
  std::thread thread_;
};

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_PROGRESS_H
