// The live view on a terminal, in the manner of top: redrawn once a second
// on the terminal's other screen, the refusals per type and reason in the
// last minute, the last five minutes and since the start, the top senders,
// the incomplete, foreign and undated counts, the last refusals and each
// log's state. Every text from a log is shown with the bytes outside
// printable ASCII as '.', so a line cannot send the terminal controls.
// q (or Ctrl-C) ends it; the terminal is given back as it was.
#ifndef MSGSIEVE_TOOLS_WATCH_LIVE_VIEW_H
#define MSGSIEVE_TOOLS_WATCH_LIVE_VIEW_H

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "watch_counters.h"

namespace watch {

// The view's text for a terminal of rows by columns (the caller holds
// counters.mutex): plain lines, each at most columns wide.
std::string viewText(const Counters &counters, int64_t nowMicros, unsigned rows, unsigned columns);

// A log's text as the view shows it.
std::string shown(std::string_view text);

class LiveView {
 public:
  LiveView() = default;
  ~LiveView();
  LiveView(const LiveView &) = delete;
  LiveView &operator=(const LiveView &) = delete;

  // Takes the terminal: its other screen, and keys one at a time from
  // keys (a terminal), without echo. False when standard output is no
  // terminal.
  bool open(int keys);
  void draw(const Counters &counters, int64_t nowMicros);
  // The terminal as it was.
  void close();
  int keys() const { return keys_; }

 private:
  bool open_ = false;
  int keys_ = -1;
  bool keysOwned_ = false;
  bool termiosSaved_ = false;
  termios saved_{};
};

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_LIVE_VIEW_H
