#include "log_line_owner.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report_text.h"

namespace logread {
namespace {

constexpr std::string_view tag = reporttext::logTag;

bool isDigit(char character) { return character >= '0' && character <= '9'; }

bool isWordCharacter(char character) {
  const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  return letter || isDigit(character) || character == '-' || character == '_' || character == '.' || character == '/';
}

// The closing character of a name the host writes as one word, or 0.
char closerOf(char opening) {
  switch (opening) {
    case '"':
      return '"';
    case '<':
      return '>';
    case '[':
      return ']';
    case '(':
      return ')';
    default:
      return '\0';
  }
}

// The blank-separated words of shape; a quoted or bracketed name one word,
// a backslash in a quoted one escaping the next character.
std::vector<std::string_view> wordsOf(std::string_view shape) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < shape.size()) {
    if (shape[at] == ' ') {
      ++at;
      continue;
    }
    const size_t begin = at;
    const char closer = closerOf(shape[at]);
    if (closer != '\0') {
      for (++at; at < shape.size() && shape[at] != closer; ++at) {
        if (closer == '"' && shape[at] == '\\') ++at;
      }
      if (at < shape.size()) ++at;
    }
    while (at < shape.size() && shape[at] != ' ') ++at;
    words.push_back(shape.substr(begin, at - begin));
  }
  return words;
}

}  // namespace

size_t findTagWord(std::string_view text, size_t from) {
  for (size_t at = text.find(tag, from); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    const size_t after = at + tag.size();
    const bool wordBefore = at > 0 && isWordCharacter(text[at - 1]);
    const bool wordAfter = after < text.size() && isWordCharacter(text[after]);
    if (!wordBefore && !wordAfter) return at;
  }
  return std::string_view::npos;
}

void appendShape(std::string_view text, std::string &shape) {
  size_t at = 0;
  while (at < text.size()) {
    size_t digits = at;
    while (digits < text.size() && text[digits] == ' ') ++digits;
    if (digits < text.size() && isDigit(text[digits])) {
      while (digits < text.size() && isDigit(text[digits])) ++digits;
      shape += '#';
      at = digits;
      continue;
    }
    const size_t next = digits > at ? digits : at + 1;
    shape.append(text.substr(at, next - at));
    at = next;
  }
}

HostFrame::Fit HostFrame::fit(const std::vector<std::string_view> &words) const {
  if (!known_ || words.size() < words_.size()) return Fit::shorter;
  if (words.size() == words_.size()) {
    size_t differing = 0;
    for (size_t index = 0; index < words.size(); ++index) differing += words[index] != words_[index] ? 1 : 0;
    return differing <= 1 ? Fit::same : Fit::foreign;
  }
  if (words.size() != words_.size() + 1) return Fit::foreign;
  // The frame with one word put in somewhere: the user's name, which a line
  // of the plug-in's without a user (the start-up line, a refused 'sRom' of
  // no one) lacks.
  size_t frame = 0;
  bool skipped = false;
  for (const std::string_view word : words) {
    if (frame < words_.size() && word == words_[frame]) {
      ++frame;
    } else if (!skipped) {
      skipped = true;
    } else {
      return Fit::foreign;
    }
  }
  return Fit::oneWordMore;
}

void HostFrame::adopt(const std::vector<std::string_view> &words) {
  known_ = true;
  words_.assign(words.begin(), words.end());
}

bool HostFrame::accepts(std::string_view shape) const { return fit(wordsOf(shape)) != Fit::foreign; }

bool HostFrame::take(std::string_view shape) {
  const std::vector<std::string_view> words = wordsOf(shape);
  switch (fit(words)) {
    case Fit::shorter:
      // Fewer of the host's words than the frame holds: a client's line
      // carries the host's words for chat besides, so the shorter is the
      // plug-in's.
      adopt(words);
      return true;
    case Fit::same:
    case Fit::oneWordMore:
      return true;
    case Fit::foreign:
      return false;
  }
  return false;
}

void HostFrame::takeStartUp(std::string_view shape) {
  const std::vector<std::string_view> words = wordsOf(shape);
  if (fit(words) == Fit::shorter) adopt(words);
}

void HostFrame::reset() {
  known_ = false;
  words_.clear();
}

}  // namespace logread
