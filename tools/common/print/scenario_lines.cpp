#include "scenario_lines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "message_buffer.h"
#include "scenario.h"
#include "standin.h"
#include "time_text.h"
#include "tool_limits.h"

namespace hosttool {
namespace {

// One step of a type's known layout, read from where the last one ended.
enum class Step : uint8_t {
  u8,
  u16,
  i16,
  u32,
  i32,
  skip1,          // a byte the rules do not name: written as the rest is
  skip2,          //
  skip4,          //
  skip12,         //
  countedText,    // an unsigned length byte, then that many bytes
  shorts,         // the rest as signed 16-bit values (a drawing's figure)
  taggedEntries,  // the rest as extended-info entries: tag, signed length, data
  end,            // the rest as bytes
};

struct Layout {
  uint32_t type;
  std::array<Step, 8> steps;
};

using scenario::typeName;
using standin::typeCode;

// The fields the rules read of each type, in payload order; what follows
// them is written as bytes. Types not listed are bytes from the start.
constexpr std::array<Layout, 17> layouts{{
    {typeCode("usrC"), {Step::i16, Step::end}},
    {typeCode("usrF"), {Step::i16, Step::end}},
    {typeCode("usrD"), {Step::i16, Step::i16, Step::i32, Step::end}},
    {typeCode("usrP"), {Step::i32, Step::end}},
    {typeCode("dPrp"), {Step::i32, Step::end}},
    {typeCode("mPrp"), {Step::i32, Step::end}},
    {typeCode("qFil"), {Step::countedText, Step::end}},
    {typeCode("susr"), {Step::countedText, Step::end}},
    {typeCode("usrN"), {Step::countedText, Step::end}},
    {typeCode("autr"), {Step::countedText, Step::end}},
    {typeCode("whis"), {Step::i32, Step::end}},
    {typeCode("xtlk"), {Step::u16, Step::end}},
    {typeCode("xwis"), {Step::i32, Step::u16, Step::end}},
    {typeCode("blow"), {Step::skip4, Step::u32, Step::end}},
    {typeCode("draw"), {Step::skip4, Step::u8, Step::skip1, Step::u16, Step::skip2, Step::shorts}},
    {typeCode("rAst"), {Step::skip12, Step::u32, Step::u32, Step::u32, Step::skip4, Step::u32, Step::end}},
    {typeCode("sInf"), {Step::skip4, Step::taggedEntries}},
}};

// A run of at least this many equal bytes is a fill part; a printable byte
// takes a longer run, since text shows it as well.
constexpr size_t shortestFill = 8;
constexpr size_t shortestPrintableFill = 16;
// Fewer printable bytes than this make no text part of their own, unless
// they are all there is.
constexpr size_t shortestText = 3;
// Odd bytes between two stretches of text are taken into the text as
// escapes, up to this many.
constexpr size_t longestEscapedGap = 2;

bool isTextByte(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\t' || byte == '\r';
}

size_t equalRun(const unsigned char *bytes, size_t at, size_t end) {
  size_t run = 1;
  while (at + run < end && bytes[at + run] == bytes[at]) ++run;
  return run;
}

bool fillStarts(const unsigned char *bytes, size_t at, size_t end) {
  const size_t run = equalRun(bytes, at, end);
  return run >= (isTextByte(bytes[at]) ? shortestPrintableFill : shortestFill);
}

size_t textBytesFrom(const unsigned char *bytes, size_t at, size_t end) {
  size_t count = 0;
  while (at + count < end && isTextByte(bytes[at + count])) ++count;
  return count;
}

// Where a text part that begins at `at` ends, or `at` when none begins
// there: printable stretches, short gaps of odd bytes between them, and one
// NUL that closes the text.
size_t textPartEnd(const unsigned char *bytes, size_t from, size_t end, bool wholeRange) {
  size_t at = from;
  size_t printable = 0;
  while (at < end) {
    if (fillStarts(bytes, at, end)) break;
    const size_t stretch = textBytesFrom(bytes, at, end);
    if (stretch > 0) {
      // A fill inside the stretch ends the text where it begins.
      size_t taken = 0;
      while (taken < stretch && !fillStarts(bytes, at + taken, end)) ++taken;
      at += taken;
      printable += taken;
      if (taken < stretch) break;
      continue;
    }
    if (printable == 0) break;
    if (bytes[at] == 0) {
      ++at;  // the text's end
      break;
    }
    size_t gap = 0;
    while (at + gap < end && gap <= longestEscapedGap && !isTextByte(bytes[at + gap]) && bytes[at + gap] != 0) ++gap;
    // The gap is taken when text, or the text's end, follows it.
    if (gap > longestEscapedGap) break;
    if (at + gap < end && bytes[at + gap] != 0 && textBytesFrom(bytes, at + gap, end) < 2) break;
    at += gap;
  }
  if (printable == 0) return from;
  if (printable < shortestText && !(wholeRange && at == end)) return from;
  return at;
}

void appendHexByte(std::string &out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += digits[byte >> 4U];
  out += digits[byte & 0xFU];
}

void appendPart(std::string &out, std::string_view part) {
  if (!out.empty()) out += ' ';
  out += part;
}

void appendFill(std::string &out, size_t count, unsigned char byte) {
  char fill[48];
  std::snprintf(fill, sizeof fill, "fill %zu 0x%02x", count, byte);
  appendPart(out, fill);
}

// Bytes as hex, four to a group, up to where a fill or a text part begins
// (readable) or to the end; returns where it stopped.
size_t appendHexRun(std::string &out, const unsigned char *bytes, size_t at, size_t end, bool readable) {
  appendPart(out, "hex ");
  size_t inGroup = 0;
  const size_t start = at;
  while (at < end) {
    if (at > start && fillStarts(bytes, at, end)) break;
    if (readable && at > start && textPartEnd(bytes, at, end, false) != at) break;
    if (inGroup == 4) {
      out += ' ';
      inGroup = 0;
    }
    appendHexByte(out, bytes[at]);
    ++inGroup;
    ++at;
  }
  return at;
}

void appendBytes(std::string &out, const unsigned char *bytes, size_t from, size_t end, bool readable) {
  size_t at = from;
  while (at < end) {
    if (fillStarts(bytes, at, end)) {
      const size_t run = equalRun(bytes, at, end);
      appendFill(out, run, bytes[at]);
      at += run;
      continue;
    }
    if (readable) {
      const size_t textEnd = textPartEnd(bytes, at, end, at == from);
      if (textEnd != at) {
        appendPart(out, "text \"" + quotedText({reinterpret_cast<const char *>(bytes + at), textEnd - at}) + "\"");
        at = textEnd;
        continue;
      }
    }
    at = appendHexRun(out, bytes, at, end, readable);
  }
}

template <typename Integer>
bool appendNumber(std::string &out, const char *part, const unsigned char *bytes, size_t &at, size_t end) {
  if (end - at < sizeof(Integer)) return false;
  Integer value{};
  std::memcpy(&value, bytes + at, sizeof value);
  at += sizeof value;
  appendPart(out, std::string(part) + " " + std::to_string(value));
  return true;
}

// Extended-info entries: each a tag, its signed length and its data (a
// name's or a password's opening with its own length byte), while whole
// entries remain; the rest as bytes.
void appendTaggedEntries(std::string &out, const unsigned char *bytes, size_t at, size_t end) {
  while (end - at >= 8) {
    uint32_t tag = 0;
    int32_t length = 0;
    std::memcpy(&tag, bytes + at, sizeof tag);
    std::memcpy(&length, bytes + at + 4, sizeof length);
    if (length < 0 || static_cast<size_t>(length) > end - at - 8) break;
    appendPart(out, "tag " + typeName(tag) + " i32 " + std::to_string(length));
    at += 8;
    size_t dataEnd = at + static_cast<size_t>(length);
    if (length > 0 && (tag == typeCode("NAME") || tag == typeCode("PASS"))) {
      appendPart(out, "u8 " + std::to_string(bytes[at]));
      ++at;
    }
    appendBytes(out, bytes, at, dataEnd, true);
    at = dataEnd;
  }
  appendBytes(out, bytes, at, end, true);
}

// The bytes a step of fixed width takes; 0 for those that take what the
// payload says or the rest.
size_t fixedWidth(Step step) {
  switch (step) {
    case Step::u8:
    case Step::skip1:
      return 1;
    case Step::u16:
    case Step::i16:
    case Step::skip2:
      return 2;
    case Step::u32:
    case Step::i32:
    case Step::skip4:
      return 4;
    case Step::skip12:
      return 12;
    case Step::countedText:
    case Step::shorts:
    case Step::taggedEntries:
    case Step::end:
      break;
  }
  return 0;
}

// Writes one step from at; false when the payload does not hold it, so that
// the rest is written as bytes.
bool appendStep(std::string &out, Step step, const unsigned char *bytes, size_t &at, size_t length) {
  const auto skip = [&](size_t count) {
    const size_t until = at + std::min(count, length - at);
    appendBytes(out, bytes, at, until, true);
    at = until;
    return true;
  };
  switch (step) {
    case Step::u8:
      return appendNumber<uint8_t>(out, "u8", bytes, at, length);
    case Step::u16:
      return appendNumber<uint16_t>(out, "u16", bytes, at, length);
    case Step::i16:
      return appendNumber<int16_t>(out, "i16", bytes, at, length);
    case Step::u32:
      return appendNumber<uint32_t>(out, "u32", bytes, at, length);
    case Step::i32:
      return appendNumber<int32_t>(out, "i32", bytes, at, length);
    case Step::skip1:
    case Step::skip2:
    case Step::skip4:
    case Step::skip12:
      return skip(fixedWidth(step));
    case Step::countedText: {
      if (at >= length || bytes[at] > length - at - 1) return false;
      const size_t count = bytes[at];
      appendNumber<uint8_t>(out, "u8", bytes, at, length);
      appendBytes(out, bytes, at, at + count, true);
      at += count;
      return true;
    }
    case Step::shorts:
      while (length - at >= 2) appendNumber<int16_t>(out, "i16", bytes, at, length);
      return true;
    case Step::taggedEntries:
      appendTaggedEntries(out, bytes, at, length);
      at = length;
      return true;
    case Step::end:
      break;
  }
  return false;
}

std::string readableParts(uint32_t type, const unsigned char *bytes, size_t length) {
  std::string out;
  size_t at = 0;        // written up to here
  size_t layoutAt = 0;  // where the layout's next step begins
  const Layout *layout = nullptr;
  for (const Layout &candidate : layouts) {
    if (candidate.type == type) layout = &candidate;
  }
  size_t index = 0;
  while (layout != nullptr && index < layout->steps.size()) {
    const Step step = layout->steps[index];
    const size_t width = fixedWidth(step);
    if (at > layoutAt) {
      // Written already, by a fill: passed over when it took the step whole.
      if (width == 0 || layoutAt + width > at) break;
      layoutAt += width;
      ++index;
      continue;
    }
    // A run of one byte reads better as a fill than cut into fields; the
    // steps it covers are then passed over.
    if (width != 0 && at < length && fillStarts(bytes, at, length)) {
      const size_t run = equalRun(bytes, at, length);
      appendFill(out, run, bytes[at]);
      at += run;
      continue;
    }
    if (!appendStep(out, step, bytes, at, length)) break;
    layoutAt = at;
    ++index;
  }
  appendBytes(out, bytes, at, length, true);
  return out;
}

bool isChatCharacter(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

// `chat TEXT` when the type is one of the four chat types, the payload is
// what `chat` packs (a zero target, the count, the stand-in's encoding, a
// NUL) and the text is printable ASCII that neither begins nor ends in a
// blank, so that it survives being copied from a terminal.
std::optional<std::string> chatPart(uint32_t type, const unsigned char *bytes, size_t length) {
  const bool encoded = type == typeCode("xtlk") || type == typeCode("xwis");
  const bool addressed = type == typeCode("whis") || type == typeCode("xwis");
  if (!encoded && !addressed && type != typeCode("talk")) return std::nullopt;
  const std::optional<std::string> text = carriedText(type, bytes, length);
  if (!text || text->empty() || text->front() == ' ' || text->back() == ' ') return std::nullopt;
  for (const char character : *text) {
    if (!isChatCharacter(static_cast<unsigned char>(character))) return std::nullopt;
  }
  const size_t head = (addressed ? 4 : 0) + (encoded ? 2 : 0);
  if (length != head + text->size() + 1 || bytes[length - 1] != 0) return std::nullopt;
  if (addressed && (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0) return std::nullopt;
  if (encoded) {
    uint16_t count = 0;
    std::memcpy(&count, bytes + (addressed ? 4 : 0), sizeof count);
    if (count != text->size() + 3) return std::nullopt;
  }
  return "chat " + *text;
}

bool readsBackAs(uint32_t type, std::string_view parts, const unsigned char *payload, size_t length) {
  scenario::Command command;
  std::string error;
  std::string line = "send nobody " + typeName(type);
  if (!parts.empty()) line += " " + std::string(parts);
  return scenario::parseLine(line, command, error) && command.type == type && command.payload.size() == length &&
         (length == 0 || std::memcmp(command.payload.data(), payload, length) == 0);
}

std::string textUpToNul(const unsigned char *bytes, size_t from, size_t end) {
  if (from >= end) return {};
  const void *nul = std::memchr(bytes + from, 0, end - from);
  const size_t stop = nul == nullptr ? end : static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes);
  return {reinterpret_cast<const char *>(bytes + from), stop - from};
}

bool isScenarioName(std::string_view name) {
  if (name.empty() || name.size() > scenario::maxNameLength || name == scenario::nobody || name[0] == '#') return false;
  return std::all_of(name.begin(), name.end(), [](char character) {
    return character > ' ' && character < 0x7F && character != '"' && character != '\'' && character != '\\' &&
           character != '=';
  });
}

// A word of a param line as it stands, or quoted.
std::string scenarioWord(const std::string &text) {
  const bool plain =
      !text.empty() && text[0] != '#' && text[0] != '"' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\\'; });
  return plain ? text : "\"" + scenario::escaped(text) + "\"";
}

}  // namespace

std::string_view recordedName(const capture::RecordDetails &details) {
  const size_t length = std::min<size_t>(details.name[0], capture_format::nameSize - 1);
  return {reinterpret_cast<const char *>(details.name + 1), length};
}

std::string sendLineOf(std::string_view sender, const unsigned char *message, size_t size) {
  uint32_t type = 0;
  std::memcpy(&type, message, sizeof type);
  std::string line = "send " + std::string(sender) + " " + scenario::typeName(type);
  // More than a scenario may hold is not written as one.
  const size_t length = size - capture::headerSize;
  if (length > limits::maxScenarioPayload) return {};
  const std::string parts = payloadParts(type, message + capture::headerSize, length);
  if (!parts.empty()) line += " " + parts;
  return line.size() <= limits::maxScenarioLine ? line : std::string();
}

std::string quotedText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t index = 0; index < bytes.size(); ++index) {
    const auto byte = static_cast<unsigned char>(bytes[index]);
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0: {
        // An octal escape would take a digit that follows into itself.
        const bool digitFollows = index + 1 < bytes.size() && bytes[index + 1] >= '0' && bytes[index + 1] <= '7';
        out += digitFollows ? "\\x00" : "\\0";
        break;
      }
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          out += "\\x";
          appendHexByte(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

std::string plainPayloadParts(const unsigned char *payload, size_t length) {
  std::string out;
  appendBytes(out, payload, 0, length, false);
  return out;
}

std::string payloadParts(uint32_t type, const unsigned char *payload, size_t length) {
  if (std::optional<std::string> chat = chatPart(type, payload, length);
      chat && readsBackAs(type, *chat, payload, length)) {
    return *chat;
  }
  std::string readable = readableParts(type, payload, length);
  // Checked against the parser itself, so that a form it would read
  // otherwise can never be shown: the plain form is always exact.
  if (readable.size() <= limits::maxScenarioLine && readsBackAs(type, readable, payload, length)) return readable;
  return plainPayloadParts(payload, length);
}

std::optional<std::string> carriedText(uint32_t type, const unsigned char *bytes, size_t length) {
  const bool encoded = type == typeCode("xtlk") || type == typeCode("xwis");
  if (type == typeCode("talk") || type == typeCode("gmsg") || type == typeCode("rmsg") || type == typeCode("smsg")) {
    // An empty payload may come without bytes at all: no NUL to look for.
    if (length == 0 || std::memchr(bytes, 0, length) == nullptr) return std::nullopt;
    return textUpToNul(bytes, 0, length);
  }
  if (type == typeCode("whis")) {
    if (length <= 4 || std::memchr(bytes + 4, 0, length - 4) == nullptr) return std::nullopt;
    return textUpToNul(bytes, 4, length);
  }
  if (encoded) {
    const size_t countAt = type == typeCode("xwis") ? 4 : 0;
    if (length < countAt + 2) return std::nullopt;
    uint16_t count = 0;
    std::memcpy(&count, bytes + countAt, sizeof count);
    if (count < 3 || countAt + count > length) return std::nullopt;
    // The stand-in's encoding is its own inverse (a key stream added
    // with exclusive or), so encoding the bytes decodes them.
    const std::string_view encodedText(reinterpret_cast<const char *>(bytes + countAt + 2), count - 3U);
    const std::vector<unsigned char> plain = standin::encodeChatText(encodedText);
    return textUpToNul(plain.data(), 0, plain.size());
  }
  if (type == typeCode("qFil") || type == typeCode("susr") || type == typeCode("usrN") || type == typeCode("autr")) {
    if (length == 0 || bytes[0] > length - 1) return std::nullopt;
    return std::string(reinterpret_cast<const char *>(bytes + 1), bytes[0]);
  }
  return std::nullopt;
}

std::string scenarioSenderName(const capture::RecordDetails &details) {
  if (!details.senderPresent) return std::string(scenario::nobody);
  const std::string_view name = recordedName(details);
  return isScenarioName(name) ? std::string(name) : "user" + std::to_string(details.userId);
}

std::string scenarioParamLine(const std::string &key, const std::string &value) {
  return "param " + scenarioWord(key) + " " + scenarioWord(value);
}

std::string scenarioUserLine(const std::string &name, unsigned operatorBits, int rank, int roomId, unsigned loggedOn,
                             int userId) {
  return "user " + name + " operator=" + std::to_string(operatorBits) + " rank=" + std::to_string(rank) +
         " room=" + std::to_string(roomId) + " loggedon=" + std::to_string(loggedOn) + " id=" + std::to_string(userId);
}

RecordedScene recordedScene(const capture::RecordDetails &details) {
  RecordedScene scene;
  if (!details.senderPresent) {
    scene.name = std::string(scenario::nobody);
    return scene;
  }
  scene.name = scenarioSenderName(details);
  scene.lines.push_back(scenarioUserLine(scene.name, details.operatorBits, details.rank, details.roomId,
                                         details.loggedOn, details.userId));
  if (details.roomFound) {
    scene.lines.push_back("room " + std::to_string(details.roomId) + " props=" + std::to_string(details.propCount));
  }
  return scene;
}

std::string sendLineOf(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size) {
  if (scene.sendersFromRecords && prefix != nullptr) {
    return sendLineOf(scenarioSenderName(capture::readDetails(prefix)), message, size);
  }
  return sendLineOf(scene.senderName, message, size);
}

std::vector<std::string> reproducerScenario(const Scene &scene, const unsigned char *prefix, uint64_t offset,
                                            const std::string &send) {
  std::string comment = "# byte " + std::to_string(offset) + ": ";
  std::vector<std::string> lines;
  if (scene.sendersFromRecords && prefix != nullptr) {
    const capture::RecordDetails details = capture::readDetails(prefix);
    RecordedScene recorded = recordedScene(details);
    comment += details.receivedMicros != 0
                   ? "received " + timeText(static_cast<int64_t>(details.receivedMicros), TimeForm::isoMicros)
                   : "time not recorded";
    comment += ", sent by " + recorded.name;
    lines = std::move(recorded.lines);
  } else {
    comment += "sent by " + scene.senderName;
    if (!scene.senderLine.empty()) {
      lines.push_back(scene.senderLine);
      lines.insert(lines.end(), scene.roomLines.begin(), scene.roomLines.end());
    }
  }
  std::vector<std::string> scenarioLines{std::move(comment)};
  scenarioLines.insert(scenarioLines.end(), lines.begin(), lines.end());
  scenarioLines.insert(scenarioLines.end(), scene.parameterLines.begin(), scene.parameterLines.end());
  scenarioLines.push_back(send.empty() ? "# too long to show as a scenario line; -w writes it" : send);
  return scenarioLines;
}

std::string reproducerLines(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size,
                            uint64_t offset) {
  std::string text;
  for (const std::string &line : reproducerScenario(scene, prefix, offset, sendLineOf(scene, prefix, message, size))) {
    text += "    " + line + "\n";
  }
  return text;
}

}  // namespace hosttool
