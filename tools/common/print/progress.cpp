#include "progress.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "wording.h"

namespace hosttool {
namespace {

constexpr size_t barCells = 10;

// The share done as a bar of barCells cells: in eighths of a block
// character in UTF-8, in '#' and '.' otherwise.
std::string bar(uint64_t done, uint64_t total, bool utf8) {
  const uint64_t capped = done < total ? done : total;
  if (!utf8) {
    const auto full = static_cast<size_t>(capped * barCells / total);
    return "[" + std::string(full, '#') + std::string(barCells - full, '.') + "]";
  }
  static constexpr const char *eighths[] = {"", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589"};
  const uint64_t filled = capped * barCells * 8 / total;
  std::string text = "[";
  for (uint64_t cell = 0; cell < filled / 8; ++cell) text += "\u2588";
  text += eighths[filled % 8];
  const uint64_t cells = filled / 8 + (filled % 8 != 0 ? 1 : 0);
  text.append(static_cast<size_t>(barCells - cells), ' ');
  return text + "]";
}

// "0:07", "12:30", "1:02:03".
std::string duration(double seconds) {
  const auto whole = static_cast<uint64_t>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

// The width of the terminal on standard error, or 0 when it does not say.
size_t terminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// Writes all of text to standard error, in one call where it can, so that
// the line is never drawn in pieces.
void writeError(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;  // a terminal that went away: the line is not worth a complaint
    done += static_cast<size_t>(written);
  }
}

}  // namespace

std::string progressLine(const ProgressState &state, const ProgressWords &words, bool utf8, size_t width) {
  std::string counts = counted(state.items, words.item, words.items);
  if (!words.foundItems.empty()) counts += ", " + counted(state.found, words.foundItem, words.foundItems);
  const bool sized = state.totalBytes != 0;
  const std::string bytes =
      sized ? byteSize(state.bytes) + " of " + byteSize(state.totalBytes) : byteSize(state.bytes) + " read";
  std::string share;
  std::string barText;
  std::string left;
  if (sized) {
    const uint64_t capped = state.bytes < state.totalBytes ? state.bytes : state.totalBytes;
    share = std::to_string(capped * 100 / state.totalBytes) + "%";
    barText = bar(state.bytes, state.totalBytes, utf8);
    if (state.bytes != 0 && state.seconds > 0) {
      const double perSecond = static_cast<double>(state.bytes) / state.seconds;
      left = duration(static_cast<double>(state.totalBytes - capped) / perSecond) + " left";
    }
  }
  std::string rate;
  if (state.stalled) {
    rate = "waiting for input";
  } else if (state.recentSeconds > 0) {
    rate = grouped(static_cast<uint64_t>(std::llround(static_cast<double>(state.recentItems) / state.recentSeconds))) +
           " " + std::string(words.items) + "/s";
  } else if (state.seconds > 0) {
    rate = grouped(static_cast<uint64_t>(std::llround(static_cast<double>(state.items) / state.seconds))) + " " +
           std::string(words.items) + "/s";
  }
  // Each part that does not fit goes, the least needed first.
  for (int dropped = 0;; ++dropped) {
    std::string line = counts;
    line += ", ";
    line += bytes;
    if (!share.empty()) {
      if (dropped < 1) line += " " + barText;
      line += " " + share;
    }
    if (!rate.empty() && dropped < 2) line += ", " + rate;
    if (!left.empty() && dropped < 3) line += ", " + left;
    if (width == 0 || line.size() <= width || dropped == 3) return width != 0 ? line.substr(0, width) : line;
  }
}

bool localeIsUtf8() {
  const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (environment == static_cast<locale_t>(nullptr)) return false;  // a locale not installed: glibc falls back to C
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, environment), "UTF-8") == 0;
  freelocale(environment);
  return utf8;
}

ProgressMeter::ProgressMeter(bool wanted, uint64_t totalBytes, const ProgressWords &words)
    : words_(words),
      totalBytes_(totalBytes),
      began_(std::chrono::steady_clock::now()),
      windowStart_{0, 0, began_},
      windowNext_{0, 0, began_},
      lastMoved_{0, 0, began_} {
  if (!wanted || isatty(STDERR_FILENO) == 0) return;
  utf8_ = localeIsUtf8();
  // The signals that stop a command go to the command's own thread, which
  // may wait in a read that they must end; never to this one.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { redraw(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::finish() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (drawn_) writeError("\r\033[K");
}

void ProgressMeter::redraw() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, period, [this] { return stopping_; })) draw();
}

void ProgressMeter::draw() {
  ProgressState state;
  state.items = items_.load(std::memory_order_relaxed);
  state.found = found_.load(std::memory_order_relaxed);
  state.bytes = bytes_.load(std::memory_order_relaxed);
  state.totalBytes = totalBytes_;
  const auto now = std::chrono::steady_clock::now();
  state.seconds = std::chrono::duration<double>(now - began_).count();
  // The rate over the last two to four seconds; the counts standing still
  // for a second is a pipe that stalls.
  constexpr std::chrono::seconds window{2};
  if (now - windowNext_.at >= window) {
    windowStart_ = windowNext_;
    windowNext_ = Sample{state.items, state.bytes, now};
  }
  if (windowStart_.at != began_) {
    state.recentItems = state.items - windowStart_.items;
    state.recentSeconds = std::chrono::duration<double>(now - windowStart_.at).count();
  }
  if (state.items != lastMoved_.items || state.bytes != lastMoved_.bytes)
    lastMoved_ = Sample{state.items, state.bytes, now};
  state.stalled = now - lastMoved_.at >= std::chrono::seconds{1};
  // One column is left free: a line that fills the last one wraps on some
  // terminals, and the next redraw would start a line below.
  const size_t width = terminalWidth();
  writeError("\r" + progressLine(state, words_, utf8_, width > 1 ? width - 1 : 0) + "\033[K");
  drawn_ = true;
}

}  // namespace hosttool
