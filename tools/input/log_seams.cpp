/*
 * Joins the pieces fed into lines, an unfinished one waiting in carry_, and has look() judge them
 * until enough are seen or one could go on a dump; end() comes after the last piece.
 */
#include "log_seams.h"

#include <cstring>

#include "tool_limits.h"

namespace logread {

void SeamWatch::look(std::string_view line) {
  ++seen_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The reader cuts a line this long, and what it then sees is not this.
  if (line.size() >= limits::maxLogLine || endsLikeDumpLine(line)) dumpLike_ = true;
}

void SeamWatch::feed(const char *data, size_t size) {
  const char *at = data;
  const char *const end = data + size;
  while (seen_ < watchedLines && !dumpLike_ && at < end) {
    const auto *newline = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const char *const stop = newline != nullptr ? newline : end;
    // Bytes past the cap are dropped, so an endless line cannot grow carry_.
    if (carry_.size() < limits::maxLogLine) {
      carry_.append(at, std::min(static_cast<size_t>(stop - at), limits::maxLogLine - carry_.size()));
    }
    if (newline == nullptr) return;
    look(carry_);
    carry_.clear();
    at = newline + 1;
  }
}

void SeamWatch::end() {
  // A last line without a newline still counts towards watchedLines.
  if (seen_ < watchedLines && !carry_.empty()) look(carry_);
  carry_.clear();
  ended_ = true;
}

}  // namespace logread
