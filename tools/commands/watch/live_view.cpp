/*
 * Turns the counters into a screenful of text and paints it on a terminal. viewText builds all
 * lines first and then cuts them to the rows and columns given, and draw asks the terminal for its
 * size at each call and wraps that text in escape sequences. Neither takes the counters' mutex, so
 * the caller must hold it. draw does nothing until open has succeeded, and close, which the
 * destructor also calls, gives the terminal back.
 */
#include "live_view.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace watch {
namespace {

constexpr size_t shownSenders = 5;
constexpr size_t labelWidth = 40;

// Commas go in from the right, so the positions still to come are not shifted: 1234567 becomes
// 1234,567 and then 1,234,567. Up to three digits stay as they are.
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// A text longer than width is kept whole and pushes the columns after it to the right; nothing is
// cut here.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string rightAligned(const std::string &text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string clockText(int64_t micros) {
  const auto seconds = static_cast<time_t>(micros / 1000000);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

// Hours run on past a day rather than wrapping: 90061 seconds are shown as 25:01:01.
std::string upTime(int64_t micros) {
  const int64_t seconds = micros / 1000000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

// Works byte by byte and keeps the length, so a two-byte UTF-8 letter becomes two dots. One byte
// is then one column, which the cut to the terminal's width in viewText counts on.
std::string shown(std::string_view text) {
  std::string out(text);
  for (char &character : out) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte >= 0x7f) character = '.';
  }
  return out;
}

std::string viewText(const Counters &counters, int64_t nowMicros, unsigned rows, unsigned columns) {
  std::vector<std::string> lines;
  lines.push_back("msgsieve-host watch  " + clockText(nowMicros) + "  up " + upTime(nowMicros - counters.startMicros) +
                  "  refusals " + grouped(counters.refusalTotal) + "  traces " + grouped(counters.traces));
  lines.push_back("incomplete " + grouped(counters.incomplete) + "  foreign " + grouped(counters.untagged()) +
                  "  undated " + grouped(counters.undated()));
  lines.emplace_back();
  const auto minute = counters.lastSeconds(60, nowMicros);
  const auto fiveMinutes = counters.lastSeconds(windowSeconds, nowMicros);
  std::vector<size_t> seen;
  for (size_t series = 0; series < counters.refusals.size(); ++series) {
    if (counters.refusals[series] != 0) seen.push_back(series);
  }
  // The busiest in the last minute come first, and the total since the start settles a tie. Series
  // equal in both may stand in either order.
  std::sort(seen.begin(), seen.end(), [&](size_t one, size_t other) {
    if (minute[one] != minute[other]) return minute[one] > minute[other];
    return counters.refusals[one] > counters.refusals[other];
  });
  lines.push_back(padded("type  reason", labelWidth) + rightAligned("1 min", 9) + rightAligned("5 min", 9) +
                  rightAligned("total", 11));
  // What the log sections below need; the table takes the rest.
  const size_t below = 4 + std::min(counters.recent.size(), recentKept) + counters.logs.size() + 2 + 2;
  // The comparison comes before the subtraction because size_t would wrap below zero; a terminal
  // too small still gets one row. With 24 rows, four lines so far, five recent refusals
  // (recentKept permitting) and one log, below is 4 + 5 + 1 + 2 + 2 = 14 and room is 24 - 4 - 14 -
  // 2 = 4.
  const size_t room = rows > lines.size() + below + 2 ? rows - lines.size() - below - 2 : 1;
  size_t shownRows = 0;
  uint64_t restMinute = 0;
  uint64_t restFive = 0;
  uint64_t restTotal = 0;
  for (const size_t series : seen) {
    // When not all series fit, the last place is kept for their sum: with room 4 and six series,
    // three get a row and three go into "(other rows)". With four series the second test fails and
    // all four are listed.
    if (shownRows + 1 >= room && seen.size() > room) {
      restMinute += minute[series];
      restFive += fiveMinutes[series];
      restTotal += counters.refusals[series];
      continue;
    }
    ++shownRows;
    const std::string label = padded(std::string(watchlabels::typeLabel(watchlabels::seriesType(series))), 6) +
                              std::string(watchlabels::reasonLabel(watchlabels::seriesReason(series)));
    lines.push_back(padded(label, labelWidth) + rightAligned(grouped(minute[series]), 9) +
                    rightAligned(grouped(fiveMinutes[series]), 9) +
                    rightAligned(grouped(counters.refusals[series]), 11));
  }
  // seen holds only series with a count, so a sum of zero means that no row was folded away.
  if (restTotal != 0) {
    lines.push_back(padded("(other rows)", labelWidth) + rightAligned(grouped(restMinute), 9) +
                    rightAligned(grouped(restFive), 9) + rightAligned(grouped(restTotal), 11));
  }
  uint64_t minuteSum = 0;
  uint64_t fiveSum = 0;
  // Sums over all series, not over the rows listed, so the total also covers those folded
  // together.
  for (size_t series = 0; series < minute.size(); ++series) {
    minuteSum += minute[series];
    fiveSum += fiveMinutes[series];
  }
  lines.push_back(padded("total", labelWidth) + rightAligned(grouped(minuteSum), 9) +
                  rightAligned(grouped(fiveSum), 9) + rightAligned(grouped(counters.refusalTotal), 11));
  lines.emplace_back();
  std::string top = "top senders:";
  const auto senders = counters.topSenders(shownSenders);
  if (senders.empty()) top += " none read";
  for (const auto &[name, count] : senders) top += "  " + shown(name) + " " + grouped(count);
  lines.push_back(top);
  lines.emplace_back();
  lines.emplace_back("last refusals:");
  for (auto at = counters.recent.rbegin(); at != counters.recent.rend(); ++at) {
    lines.push_back("  " + clockText(at->readMicros) + "  '" + shown(at->typeText) + "' " + shown(at->reason) +
                    (at->sender.empty() ? std::string() : "  from " + shown(at->sender)) + "  " + shown(at->where));
  }
  lines.emplace_back();
  for (const LogFigures &log : counters.logs) {
    lines.push_back(shown(log.name) + ": " + log.state + ", " + grouped(log.lines) + " lines, " + grouped(log.bytes) +
                    " bytes, rotations " + grouped(log.renamed) + " renamed " + grouped(log.truncated) +
                    " truncated, " + grouped(log.readErrors) + " read errors");
  }
  lines.emplace_back("q or Ctrl-C ends the watch");
  std::string text;
  // Lines too many are dropped from the bottom, so a low terminal loses the key hint and the logs'
  // states before the table.
  for (size_t index = 0; index < lines.size() && index < rows; ++index) {
    std::string &line = lines[index];
    if (line.size() > columns) line.resize(columns);
    text += line;
    text += '\n';
  }
  return text;
}

// Only an output that is no terminal is a failure. When no keys can be had, the view still opens
// and keys() stays negative, so callers must test it before waiting on it.
bool LiveView::open(int keys) {
  if (isatty(STDOUT_FILENO) == 0) return false;
  keys_ = keys;
  if (keys_ < 0) {
    keys_ = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    keysOwned_ = keys_ >= 0;
  }
  if (keys_ >= 0 && tcgetattr(keys_, &saved_) == 0) {
    termiosSaved_ = true;
    termios raw = saved_;
    // ISIG is left on, so Ctrl-C still raises SIGINT instead of arriving as a byte. With VMIN 1
    // and VTIME 0 a read returns as soon as one key is there.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(keys_, TCSANOW, &raw);
  }
  // The other screen, without the cursor.
  std::fputs("\x1b[?1049h\x1b[?25l", stdout);
  std::fflush(stdout);
  open_ = true;
  return true;
}

void LiveView::draw(const Counters &counters, int64_t nowMicros) {
  if (!open_) return;
  winsize size{};
  // Used when the size cannot be asked or comes back as zero.
  unsigned rows = 24;
  unsigned columns = 80;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  const std::string text = viewText(counters, nowMicros, rows, columns);
  // Starts at the top left and writes over the old picture instead of clearing it, which would
  // flicker. What a longer old line leaves behind is erased at the end of each line.
  std::string screen = "\x1b[H";
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    screen.append(text, at, end - at);
    screen += "\x1b[K";
    at = end + 1;
    // No line break follows the last line: on a full screen it would scroll the picture up by one.
    if (at < text.size()) screen += "\r\n";
  }
  // Erases the rows below, left over when the last picture was taller.
  screen += "\x1b[J";
  std::fwrite(screen.data(), 1, screen.size(), stdout);
  std::fflush(stdout);
}

// The flag makes a second call harmless, as when the destructor follows an explicit close. The
// saved settings must go back before the descriptor is closed, and a descriptor handed in by the
// caller is left open.
void LiveView::close() {
  if (!open_) return;
  open_ = false;
  std::fputs("\x1b[?25h\x1b[?1049l", stdout);
  std::fflush(stdout);
  if (termiosSaved_) tcsetattr(keys_, TCSANOW, &saved_);
  if (keysOwned_) ::close(keys_);
  keysOwned_ = false;
  keys_ = -1;
}

LiveView::~LiveView() { close(); }

}  // namespace watch
