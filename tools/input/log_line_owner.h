// Whose line a log line is. The host writes its own prefix before each of
// the plug-in's lines (time stamps, its name, a sequence number, the user's
// name) and the tag; a client's chat line, as the host logs it, carries the
// host's prefix too, then the host's words for chat, then whatever the
// client typed, the tag and a report included. So the tag counts only where
// the plug-in's own lines carry it: after the host's prefix as it stands on
// the plug-in's other lines (its start-up line, the reports around it), with
// the time stamps and numbers in it set aside, since they change from line
// to line. What no reader can tell apart: a host that writes a client's
// text after no words of its own but the user's name.
#ifndef MSGSIEVE_TOOLS_LOG_LINE_OWNER_H
#define MSGSIEVE_TOOLS_LOG_LINE_OWNER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace logread {

// Where the plug-in's tag stands in text as a word of its own at or after
// from, or npos. A word goes on through letters, digits and "-_./":
// `not-msgsieve`, `msgsieve-record` and `msgsieve.so` are other words.
size_t findTagWord(std::string_view text, size_t from = 0);

// The shape of a prefix's text: each number (a run of digits, with the
// blanks right before it, so that a padded day or count reads alike) as one
// '#', the rest as it stands. Appended to shape.
void appendShape(std::string_view text, std::string &shape);

// The host's words before the tag on the plug-in's lines, learned from the
// lines themselves: blank-separated words of the prefix's shape, a quoted
// or bracketed name ("bob smith", <bob smith>) one word. A line of the
// plug-in's has the frame's words, one of them changed (another user's
// name) or one more (a user's name where the frame's line had none); a
// line with fewer is the plug-in's, and the frame from then on: a client's
// chat line carries the host's words for chat besides. Reset for each log
// file given, since two files may be two hosts'.
class HostFrame {
 public:
  // A report line's words before the tag (the leading stamp aside, in shape
  // form): whether they are the host's prefix, the frame unchanged.
  bool accepts(std::string_view shape) const;
  // The same, and the frame learned from the line when it is taken.
  bool take(std::string_view shape);
  // The start-up line, which the plug-in logs without a user: the frame
  // when none shorter is known; never taken as a report.
  void takeStartUp(std::string_view shape);
  void reset();

 private:
  enum class Fit : unsigned char { same, shorter, oneWordMore, foreign };
  Fit fit(const std::vector<std::string_view> &words) const;
  void adopt(const std::vector<std::string_view> &words);

  bool known_ = false;
  std::vector<std::string> words_;
};

}  // namespace logread

#endif  // MSGSIEVE_TOOLS_LOG_LINE_OWNER_H
