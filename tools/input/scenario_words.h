// The words of a scenario line, for the parser of its commands
// (scenario.cpp): a cursor over the line, numbers, quoted strings and type
// codes, each with the error text that names what is wrong.
#ifndef MSGSIEVE_TOOLS_SCENARIO_WORDS_H
#define MSGSIEVE_TOOLS_SCENARIO_WORDS_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace scenario::words {

inline bool isBlank(char character) { return character == ' ' || character == '\t'; }
bool isHexDigit(char character);
unsigned hexValue(char character);

// A token as it goes into an error message: escaped, and cut short when long.
std::string shown(std::string_view token);

class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool atEnd() {
    skipBlanks();
    return rest_.empty();
  }
  char peek() {
    skipBlanks();
    return rest_.empty() ? '\0' : rest_.front();
  }
  // The run of characters up to the next blank.
  std::string_view word() {
    skipBlanks();
    size_t length = 0;
    while (length < rest_.size() && !isBlank(rest_[length])) ++length;
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return taken;
  }
  // Everything after one separating blank, as it stands.
  std::string_view remainder() {
    if (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
    const std::string_view taken = rest_;
    rest_ = {};
    return taken;
  }
  std::string_view &text() { return rest_; }

 private:
  void skipBlanks() {
    while (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

// A decimal or 0x-hexadecimal integer, optionally negative, within [lowest, highest].
bool parseNumber(std::string_view token, const char *what, int64_t lowest, int64_t highest, int64_t &value,
                 std::string &error);

template <typename Integer>
bool parseField(std::string_view token, const char *what, std::optional<Integer> &field, std::string &error) {
  int64_t value = 0;
  if (!parseNumber(token, what, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max(), value,
                   error)) {
    return false;
  }
  field = static_cast<Integer>(value);
  return true;
}

// A double-quoted string with C escapes; the cursor stands on the opening quote.
bool parseQuoted(Cursor &cursor, std::string &result, std::string &error);
// A word or a double-quoted string.
bool parseWordOrQuoted(Cursor &cursor, std::string &result, std::string &error);
// 'xxxx' (blanks allowed inside the quotes), four bare characters, or 0x followed by hex digits.
bool parseFourCharacterCode(Cursor &cursor, const char *what, uint32_t &code, std::string &error);

}  // namespace scenario::words

#endif  // MSGSIEVE_TOOLS_SCENARIO_WORDS_H
