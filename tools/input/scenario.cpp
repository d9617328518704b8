/*
 * Turns the text of a scenario into Commands and writes type codes and raw bytes back as readable
 * text. parseLine makes a Cursor over one line and parseCommand picks a branch by the first word;
 * the helpers then take their words off that same Cursor, so what one has consumed the next no
 * longer sees. A helper that fails returns false with the reason in error, and parseLine then
 * drops the half-filled Command. readLine is separate: it only cuts a FILE into lines and knows
 * nothing of their meaning. No state is kept between calls.
 */
#include "scenario.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "message_buffer.h"
#include "scenario_words.h"
#include "standin.h"

namespace scenario {
namespace {

using words::Cursor;
using words::hexValue;
using words::isBlank;
using words::isHexDigit;
using words::parseField;
using words::parseFourCharacterCode;
using words::parseNumber;
using words::parseQuoted;
using words::parseWordOrQuoted;
using words::shown;

// Splits each word at its first '=' and stores the number in the matching optional, so a field
// that was not given stays empty. A field given twice keeps the last value. With declaring false,
// room and id are refused with an error of their own.
bool parseUserFields(Cursor &cursor, UserFields &fields, bool declaring, std::string &error) {
  while (!cursor.atEnd()) {
    const std::string_view token = cursor.word();
    const size_t equals = token.find('=');
    if (equals == std::string_view::npos) {
      error = "expected field=value, not '" + shown(token) + "'";
      return false;
    }
    const std::string_view key = token.substr(0, equals);
    const std::string_view value = token.substr(equals + 1);
    // The branches that only set error leave this false, so the check at the end of the loop body
    // returns for them as well.
    bool parsed = false;
    if (key == "operator") {
      parsed = parseField(value, "operator", fields.operatorBits, error);
    } else if (key == "rank") {
      parsed = parseField(value, "rank", fields.rank, error);
    } else if (key == "loggedon") {
      parsed = parseField(value, "loggedon", fields.loggedOn, error);
    } else if (declaring && key == "room") {
      parsed = parseField(value, "room", fields.roomId, error);
    } else if (declaring && key == "id") {
      parsed = parseField(value, "id", fields.userId, error);
    } else if (key == "room" || key == "id") {
      error = "a user's room and id are fixed when it is declared";
    } else {
      // set changes only what a live user's record may change.
      error = "unknown field '" + shown(key) +
              (declaring ? "' (operator, rank, room, loggedon, id)" : "' (operator, rank, loggedon)");
    }
    if (!parsed) return false;
  }
  return true;
}

// Takes one word as a name: 31 bytes pass, 32 are refused. Refusing '=' catches a forgotten name,
// as in "user rank=3", which would otherwise declare a user called "rank=3".
bool parseUserName(Cursor &cursor, std::string &name, std::string &error) {
  const std::string_view token = cursor.word();
  if (token.empty()) {
    error = "missing user name";
    return false;
  }
  if (token.size() > maxNameLength) {
    error = "user name '" + shown(token) + "' is longer than 31 characters";
    return false;
  }
  for (const char character : token) {
    // Where char is signed, a byte from 0x80 up would compare as negative and be refused as a
    // control character; as unsigned it passes.
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7F || character == '=') {
      error = "user name '" + shown(token) + "' holds a control character or '='";
      return false;
    }
  }
  name = std::string(token);
  return true;
}

void appendBytes(std::vector<unsigned char> &payload, const void *bytes, size_t count) {
  const auto *first = static_cast<const unsigned char *>(bytes);
  payload.insert(payload.end(), first, first + count);
}

// Called before a part is appended, which keeps payload.size() within the limit; the subtraction
// therefore cannot wrap, however large more is.
bool roomFor(const std::vector<unsigned char> &payload, size_t more, std::string &error) {
  if (more > limits::maxScenarioPayload - payload.size()) {
    error = "payload larger than " + std::to_string(limits::maxScenarioPayload) + " bytes";
    return false;
  }
  return true;
}

// Reads one integer within the range of Integer and appends its bytes as they lie in memory. On a
// little-endian machine "u16 258" adds 02 01.
template <typename Integer>
bool appendInteger(Cursor &cursor, const char *what, std::vector<unsigned char> &payload, std::string &error) {
  std::optional<Integer> value;
  if (cursor.atEnd()) {
    error = std::string(what) + " needs a value";
    return false;
  }
  if (!parseField(cursor.word(), what, value, error) || !roomFor(payload, sizeof(Integer), error)) return false;
  const Integer hostOrder = *value;
  appendBytes(payload, &hostOrder, sizeof hostOrder);
  return true;
}

// Takes words for as long as they consist of hex digits alone, so "hex 0a 1B u8 5" adds two bytes
// and leaves "u8 5" to parsePayload. Each part keyword holds a letter that is no hex digit and so
// ends the run; a new keyword must do the same. "0x0a" also ends it, because of the x.
bool appendHex(Cursor &cursor, std::vector<unsigned char> &payload, std::string &error) {
  while (!cursor.atEnd()) {
    // The cursor has no way to step back, so the view from before the word is kept and restored
    // when the word belongs to the next part.
    const std::string_view before = cursor.text();
    const std::string_view token = cursor.word();
    bool allHex = true;
    for (const char character : token) allHex = allHex && isHexDigit(character);
    if (!allHex) {
      cursor.text() = before;  // the next payload part
      return true;
    }
    if (token.size() % 2 != 0) {
      error = "hex '" + shown(token) + "' has an odd number of digits";
      return false;
    }
    if (!roomFor(payload, token.size() / 2, error)) return false;
    for (size_t index = 0; index < token.size(); index += 2) {
      // Two digits make a byte, high half first: "1B" gives 1 * 16 + 11 = 27. The even length
      // checked above keeps index + 1 inside the token.
      payload.push_back(static_cast<unsigned char>(hexValue(token[index]) * 16 + hexValue(token[index + 1])));
    }
  }
  return true;
}

// The chat text packed as the four chat types carry it; encoded types get the stand-in's encoding.
bool packChat(uint32_t type, std::string_view text, std::vector<unsigned char> &payload, std::string &error) {
  // The two flags are independent: talk has neither, whis is addressed, xtlk is encoded and xwis
  // is both.
  const bool encoded = type == standin::typeCode("xtlk") || type == standin::typeCode("xwis");
  const bool addressed = type == standin::typeCode("whis") || type == standin::typeCode("xwis");
  if (!encoded && type != standin::typeCode("talk") && !addressed) {
    error = "chat text is for 'talk', 'whis', 'xtlk' and 'xwis': give other payloads as hex, text, ...";
    return false;
  }
  // The count of an encoded text is 16 bits wide: 65532 bytes of text give 65535, and one more
  // would wrap it to 0. The 8 leaves room for what is put around the text.
  if (text.size() + 8 > limits::maxScenarioPayload || (encoded && text.size() + 3 > 0xFFFF)) {
    error = "chat text too long to pack";
    return false;
  }
  // The order is target, count, text, end. For whis, "hi" becomes four zero bytes, 'h', 'i' and a
  // zero, seven bytes in all.
  if (addressed) {
    const uint32_t target = 0;
    appendBytes(payload, &target, sizeof target);
  }
  if (encoded) {
    const auto counted = static_cast<uint16_t>(text.size() + 3);  // the count, the text and its end
    appendBytes(payload, &counted, sizeof counted);
    const std::vector<unsigned char> encodedText = standin::encodeChatText(text);
    payload.insert(payload.end(), encodedText.begin(), encodedText.end());
  } else {
    appendBytes(payload, text.data(), text.size());
  }
  // Added after the encoding step, so the end is a plain zero for encoded types too.
  payload.push_back(0);
  return true;
}

// Appends the parts in the order they are written, so "u8 1 u16 2" makes three bytes. No parts at
// all is valid and leaves the payload empty. command.type must already be set, because packChat
// chooses its layout by it.
bool parsePayload(Cursor &cursor, Command &command, std::string &error) {
  std::vector<unsigned char> &payload = command.payload;
  while (!cursor.atEnd()) {
    const std::string_view part = cursor.word();
    bool parsed = true;
    if (part == "chat") {
      if (!payload.empty()) {
        error = "chat text stands alone: it is the whole payload";
        return false;
      }
      // word() stops in front of the blank after "chat" and remainder() drops just that one, so
      // further blanks, quotes and a '#' all belong to the text.
      const std::string_view text = cursor.remainder();
      command.chatText = std::string(text);
      return packChat(command.type, text, payload, error);
    } else if (part == "hex") {
      parsed = appendHex(cursor, payload, error);
    } else if (part == "text") {
      std::string text;
      // parseQuoted drops the first character without looking at it, so the quote is checked here.
      // peek() also skips the blanks in front of it.
      if (cursor.peek() != '"') {
        error = "text needs a double-quoted string";
        return false;
      }
      parsed = parseQuoted(cursor, text, error) && roomFor(payload, text.size(), error);
      if (parsed) appendBytes(payload, text.data(), text.size());
    } else if (part == "fill") {
      int64_t count = 0;
      std::optional<uint8_t> byte;
      // The && chain takes the count off the cursor before the byte, and byte is dereferenced only
      // when both were read. "fill 3 0xFF" adds FF FF FF; a missing byte arrives as an empty word,
      // which parseNumber refuses.
      parsed =
          parseNumber(cursor.word(), "fill count", 0, static_cast<int64_t>(limits::maxScenarioPayload), count, error) &&
          parseField(cursor.word(), "fill byte", byte, error) && roomFor(payload, static_cast<size_t>(count), error);
      if (parsed) payload.insert(payload.end(), static_cast<size_t>(count), *byte);
    } else if (part == "tag") {
      uint32_t tag = 0;
      parsed = parseFourCharacterCode(cursor, "tag", tag, error) && roomFor(payload, sizeof tag, error);
      // The code goes in as a host-order integer, not as its four characters: 0x01020304 is stored
      // as 04 03 02 01 on a little-endian machine.
      if (parsed) appendBytes(payload, &tag, sizeof tag);
    } else if (part == "u8") {
      parsed = appendInteger<uint8_t>(cursor, "u8", payload, error);
    } else if (part == "u16") {
      parsed = appendInteger<uint16_t>(cursor, "u16", payload, error);
    } else if (part == "i16") {
      parsed = appendInteger<int16_t>(cursor, "i16", payload, error);
    } else if (part == "u32") {
      parsed = appendInteger<uint32_t>(cursor, "u32", payload, error);
    } else if (part == "i32") {
      parsed = appendInteger<int32_t>(cursor, "i32", payload, error);
    } else {
      error = "unknown payload part '" + shown(part) + "' (chat, hex, text, fill, tag, u8, u16, i16, u32, i32)";
      return false;
    }
    if (!parsed) return false;
  }
  return true;
}

bool expectEnd(Cursor &cursor, std::string &error) {
  if (!cursor.atEnd()) {
    error = "unexpected '" + shown(cursor.word()) + "' at the end of the line";
    return false;
  }
  return true;
}

// Sets kind first and then fills only the members that belong to it. Each branch reads to the end
// of the line or fails, so no trailing words are silently ignored.
bool parseCommand(Cursor &cursor, Command &command, std::string &error) {
  const std::string_view keyword = cursor.word();
  if (keyword == "user") {
    command.kind = CommandKind::user;
    if (!parseUserName(cursor, command.name, error)) return false;
    // send turns "nobody" into an empty sender, so a user of that name could never be named as
    // one.
    if (command.name == nobody) {
      error = "'nobody' stands for a message without a sender and cannot be a user";
      return false;
    }
    return parseUserFields(cursor, command.fields, true, error);
  }
  if (keyword == "set") {
    command.kind = CommandKind::set;
    if (!parseUserName(cursor, command.name, error)) return false;
    if (cursor.atEnd()) {
      error = "set needs at least one field=value";
      return false;
    }
    return parseUserFields(cursor, command.fields, false, error);
  }
  if (keyword == "room") {
    command.kind = CommandKind::room;
    std::optional<int16_t> roomId;
    if (cursor.atEnd()) {
      error = "missing room id";
      return false;
    }
    if (!parseField(cursor.word(), "room id", roomId, error)) return false;
    command.roomId = *roomId;
    while (!cursor.atEnd()) {
      const std::string_view token = cursor.word();
      // substr cuts a shorter token without throwing, and that token then fails the comparison.
      // When props is repeated the last one counts.
      if (token.substr(0, 6) != "props=") {
        error = "expected props=N, not '" + shown(token) + "'";
        return false;
      }
      std::optional<uint16_t> props;
      if (!parseField(token.substr(6), "props", props, error)) return false;
      command.props = *props;
    }
    return true;
  }
  if (keyword == "param") {
    command.kind = CommandKind::param;
    if (cursor.atEnd()) {
      error = "param needs a KEY and a VALUE";
      return false;
    }
    if (!parseWordOrQuoted(cursor, command.key, error)) return false;
    // At the end of the line parseWordOrQuoted would succeed with an empty string, so a missing
    // VALUE has to be caught here. An empty one can still be given as "".
    if (cursor.atEnd()) {
      error = "param needs a KEY and a VALUE";
      return false;
    }
    if (!parseWordOrQuoted(cursor, command.value, error)) return false;
    // parseLine refuses a raw NUL in the line, but an escape such as \0 or \x00 in a quoted string
    // can still produce one, so the decoded strings are checked.
    if (command.key.find('\0') != std::string::npos || command.value.find('\0') != std::string::npos) {
      error = "a parameter cannot hold a NUL";
      return false;
    }
    return expectEnd(cursor, error);
  }
  if (keyword == "start" || keyword == "restart") {
    command.kind = keyword == "start" ? CommandKind::start : CommandKind::restart;
    return expectEnd(cursor, error);
  }
  if (keyword == "send") {
    command.kind = CommandKind::send;
    const std::string_view sender = cursor.word();
    if (sender.empty()) {
      error = "send needs a sender (a user or nobody) and a type code";
      return false;
    }
    command.name = sender == nobody ? std::string() : std::string(sender);
    // The type is read before the payload because packChat depends on it.
    return parseFourCharacterCode(cursor, "type code", command.type, error) && parsePayload(cursor, command, error);
  }
  error = "unknown command '" + shown(keyword) + "' (user, set, room, param, start, restart, send)";
  return false;
}

}  // namespace

// A Command can be reused from line to line, since it is reset first. Its strings are copies, so
// line need not outlive the call. Blank lines and comments succeed with kind blank.
bool parseLine(std::string_view line, Command &command, std::string &error) {
  command = Command{};
  error.clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\0') != std::string_view::npos) {
    error = "the line holds a NUL character";
    return false;
  }
  Cursor cursor(line);
  // '#' opens a comment only as the first character after blanks; later in a line it is an
  // ordinary character.
  if (cursor.atEnd() || cursor.peek() == '#') return true;
  if (!parseCommand(cursor, command, error)) {
    command = Command{};
    return false;
  }
  return true;
}

// getc_unlocked takes no lock, so no other thread may use file meanwhile. After tooLong the stream
// stands inside the long line, and another call would return its remainder as if it were a new
// line.
LineStatus readLine(std::FILE *file, std::string &line) {
  line.clear();
  int character = 0;
  while ((character = getc_unlocked(file)) != EOF && character != '\n') {
    if (line.size() >= limits::maxScenarioLine) {
      // The limit counts the line without the CR of a CRLF end.
      if (character == '\r' && line.size() == limits::maxScenarioLine) {
        // A CR just past the limit may belong to the line end, which only the next character can
        // tell. If it does, the CR is kept for parseLine to strip, and character takes over next
        // so that the checks after the loop see the newline or EOF.
        const int next = getc_unlocked(file);
        if (next == '\n' || next == EOF) {
          line.push_back('\r');
          character = next;
          break;
        }
        ungetc(next, file);
      }
      // Cut off here, whether or not a newline ever comes.
      return LineStatus::tooLong;
    }
    line.push_back(static_cast<char>(character));
  }
  // EOF stands for both an error and the end, so the error is tested first. A last line without a
  // newline is still returned as a line, and the call after it reports end.
  if (character == EOF && std::ferror(file)) return LineStatus::readError;
  if (character == EOF && line.empty()) return LineStatus::end;
  return LineStatus::line;
}

// Takes the bytes from the highest down, so 0x74616c6b becomes 'talk'. A code holding a single
// quote is written in hex, because parseFourCharacterCode would take that quote for the closing
// one.
std::string typeName(uint32_t type) {
  char characters[4];
  bool printable = true;
  for (size_t index = 0; index < 4; ++index) {
    characters[index] = static_cast<char>((type >> (24 - 8 * index)) & 0xFFU);
    printable = printable && characters[index] >= 0x20 && characters[index] < 0x7F && characters[index] != '\'';
  }
  if (printable) return "'" + std::string(characters, 4) + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", type);
  return hex;
}

// The result can be read back by parseQuoted. \x is written with exactly two digits, the most
// parseQuoted takes, so a hex digit that follows in the text is not drawn into the escape.
std::string escaped(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    switch (character) {
      case '\\':
        result += "\\\\";
        break;
      case '"':
        result += "\\\"";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          result += escape;
        } else {
          result.push_back(character);
        }
    }
  }
  return result;
}

}  // namespace scenario
