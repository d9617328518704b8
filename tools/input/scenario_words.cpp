/*
 * Decodes the single words of a scenario line into numbers, strings and type codes. parseNumber
 * works on a token already cut off, while the quoted forms shorten the view behind cursor.text()
 * themselves, because blanks may stand inside them. Each parser returns false with a message in
 * error, quoting bad input through shown; the cursor then stays where the problem was found.
 */
#include "scenario_words.h"

#include <charconv>

#include "message_buffer.h"
#include "scenario.h"

namespace scenario::words {

bool isHexDigit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
         (character >= 'A' && character <= 'F');
}

// The character must have passed isHexDigit, as nothing is checked here: 'b' gives 11, but a
// character that is no hex digit gives a meaningless number.
unsigned hexValue(char character) {
  if (character >= '0' && character <= '9') return static_cast<unsigned>(character - '0');
  if (character >= 'a' && character <= 'f') return static_cast<unsigned>(character - 'a' + 10);
  return static_cast<unsigned>(character - 'A' + 10);
}

// Cuts before escaping, so an escape is never split. The 40 bytes kept can grow to 160 characters
// when each needs the \x form.
std::string shown(std::string_view token) {
  constexpr size_t longest = 40;
  if (token.size() > longest) {
    return escaped(token.substr(0, longest)) + "...";
  }
  return escaped(token);
}

// Reads sign, base and magnitude apart, so "-0x10" gives -16. A leading zero alone does not mean
// octal: "010" is ten. value may already be overwritten when the range check fails.
bool parseNumber(std::string_view token, const char *what, int64_t lowest, int64_t highest, int64_t &value,
                 std::string &error) {
  std::string_view digits = token;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and is then refused at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // from_chars stops at the first character that is no digit, so the end is compared to refuse
  // "12a". An overflowing number still has all its digits consumed and goes on to the range error
  // below.
  if (digits.empty() || digits.front() == '+' || problem == std::errc::invalid_argument ||
      end != digits.data() + digits.size()) {
    error = std::string(what) + ": '" + shown(token) + "' is not a number";
    return false;
  }
  constexpr uint64_t signBit = uint64_t{1} << 63U;
  // A negative number may reach 2^63, a positive one only 2^63 - 1.
  bool fits = problem != std::errc::result_out_of_range && (negative ? magnitude <= signBit : magnitude < signBit);
  if (fits) {
    // 2^63 has no positive int64_t to negate, so the lowest value is named directly.
    value = !negative              ? static_cast<int64_t>(magnitude)
            : magnitude == signBit ? std::numeric_limits<int64_t>::min()
                                   : -static_cast<int64_t>(magnitude);
    fits = value >= lowest && value <= highest;
  }
  if (!fits) {
    error = std::string(what) + ": " + shown(token) + " is out of range (" + std::to_string(lowest) + " to " +
            std::to_string(highest) + ")";
    return false;
  }
  return true;
}

// The first character is dropped unchecked, so the caller must have seen the quote with peek(),
// which also skips the blanks before it. The result may hold NUL bytes.
bool parseQuoted(Cursor &cursor, std::string &result, std::string &error) {
  std::string_view &text = cursor.text();
  const std::string_view whole = text;
  text.remove_prefix(1);
  result.clear();
  while (!text.empty() && text.front() != '"') {
    char character = text.front();
    text.remove_prefix(1);
    if (character != '\\') {
      result.push_back(character);
      continue;
    }
    // A backslash at the very end of the line has nothing to escape; the string is then reported
    // as unclosed.
    if (text.empty()) break;
    const char escape = text.front();
    text.remove_prefix(1);
    switch (escape) {
      case 'n':
        result.push_back('\n');
        break;
      case 't':
        result.push_back('\t');
        break;
      case 'r':
        result.push_back('\r');
        break;
      case 'a':
        result.push_back('\a');
        break;
      case 'b':
        result.push_back('\b');
        break;
      case 'f':
        result.push_back('\f');
        break;
      case 'v':
        result.push_back('\v');
        break;
      case 'e':
        result.push_back('\x1b');
        break;
      case '\\':
      case '"':
      case '\'':
      case '?':
        result.push_back(escape);
        break;
      case 'x': {
        unsigned value = 0;
        size_t count = 0;
        // Takes at most two digits, unlike C: "\x414" is 'A' followed by '4'.
        while (count < 2 && !text.empty() && isHexDigit(text.front())) {
          value = value * 16 + hexValue(text.front());
          text.remove_prefix(1);
          ++count;
        }
        if (count == 0) {
          error = "\\x needs a hex digit";
          return false;
        }
        result.push_back(static_cast<char>(value));
        break;
      }
      default: {
        if (escape < '0' || escape > '7') {
          error = "unknown escape \\" + shown(std::string_view(&escape, 1));
          return false;
        }
        unsigned value = static_cast<unsigned>(escape - '0');
        // Up to three octal digits, counting the one already taken: "\101" runs 1, 8, 65 and gives
        // 'A'. Three digits can pass a byte, as \400 is 256, hence the check after the loop.
        for (size_t count = 1; count < 3 && !text.empty() && text.front() >= '0' && text.front() <= '7'; ++count) {
          value = value * 8 + static_cast<unsigned>(text.front() - '0');
          text.remove_prefix(1);
        }
        if (value > 0xFF) {
          error = "octal escape above \\377";
          return false;
        }
        result.push_back(static_cast<char>(value));
        break;
      }
    }
  }
  if (text.empty()) {
    error = "the string " + shown(whole.substr(0, 20)) + (whole.size() > 20 ? "..." : "") + " has no closing quote";
    return false;
  }
  text.remove_prefix(1);
  // Without this, "abc"def would be read as two words.
  if (!text.empty() && !isBlank(text.front())) {
    error = "a blank must follow the closing quote";
    return false;
  }
  return true;
}

// Escapes are decoded only inside quotes; in a bare word a backslash stays as it is. At the end of
// the line the result is empty and the call succeeds.
bool parseWordOrQuoted(Cursor &cursor, std::string &result, std::string &error) {
  if (cursor.peek() == '"') return parseQuoted(cursor, result, error);
  result = std::string(cursor.word());
  return true;
}

bool parseFourCharacterCode(Cursor &cursor, const char *what, uint32_t &code, std::string &error) {
  if (cursor.atEnd()) {
    error = std::string("missing ") + what;
    return false;
  }
  std::string_view characters;
  if (cursor.peek() == '\'') {
    std::string_view &text = cursor.text();
    // The search starts behind the opening quote. For 'bye ' it finds 5, and the four characters
    // between are taken, blank included. No escapes are known here, so a quoted code cannot hold a
    // single quote.
    const size_t closing = text.find('\'', 1);
    if (closing == std::string_view::npos) {
      error = std::string(what) + ": missing closing quote";
      return false;
    }
    characters = text.substr(1, closing - 1);
    text.remove_prefix(closing + 1);
    if (!text.empty() && !isBlank(text.front())) {
      error = "a blank must follow the closing quote";
      return false;
    }
  } else {
    characters = cursor.word();
    // A bare word with this prefix is always a number, even at four characters: 0x41 gives 65,
    // while '0x41' in quotes stays four characters. The bounds passed to parseNumber make the cast
    // lossless.
    if (characters.size() > 2 && characters[0] == '0' && (characters[1] == 'x' || characters[1] == 'X')) {
      int64_t value = 0;
      if (!parseNumber(characters, what, 0, 0xFFFFFFFF, value, error)) return false;
      code = static_cast<uint32_t>(value);
      return true;
    }
  }
  if (characters.size() != 4) {
    error = std::string(what) + " '" + shown(characters) +
            "' is not four characters (quote one that ends in a blank: 'bye ')";
    return false;
  }
  code = standin::typeCode(characters);
  return true;
}

}  // namespace scenario::words
