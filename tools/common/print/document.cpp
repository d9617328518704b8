/*
 * Holds a summary as a tree of values and turns that tree into JSON text. A command builds the
 * tree with the factories and with, add and push, then hands it to Printer::print, which sends it
 * to writeJson or to the command's text layout. Both read it through lookups that answer a missing
 * key with a null, so figures can be fetched without a check first. The recursive write serves
 * writeJson and jsonLine alike, and its withinList argument decides whether a list may be broken
 * over lines.
 */
#include "document.h"

#include <algorithm>

#include "time_text.h"

namespace hosttool::document {

Value Value::flag(bool value) { return {Kind::flag, value}; }
Value Value::count(uint64_t value) { return {Kind::count, value}; }
Value Value::number(int64_t value) { return {Kind::number, value}; }
Value Value::seconds(double value) { return {Kind::seconds, value}; }
// Shares the int64_t slot of the variant with number, so only the kind tells the two apart; write
// relies on it to choose between plain digits and a quoted date.
Value Value::time(int64_t microseconds) { return {Kind::time, microseconds}; }
Value Value::text(std::string value) { return {Kind::text, std::move(value)}; }
Value Value::list() { return {Kind::list, std::monostate{}}; }
Value Value::object(size_t members) {
  Value value{Kind::object, std::monostate{}};
  // The reserved room also keeps references returned by add valid: while the members fit in it, a
  // later add does not move the earlier ones.
  value.members_.reserve(members);
  return value;
}

const std::string &Value::textValue() const {
  // A static, so that the reference returned for a value of another kind outlives the call.
  static const std::string none;
  const std::string *held = std::get_if<std::string>(&scalar_);
  return held != nullptr ? *held : none;
}

// Appends without looking for the key: added twice, a key is written twice in the JSON, while
// operator[] finds the first one.
Value &Value::with(std::string_view key, Value value) & {
  members_.emplace_back(std::string(key), std::move(value));
  return *this;
}

Value &&Value::with(std::string_view key, Value value) && {
  members_.emplace_back(std::string(key), std::move(value));
  return std::move(*this);
}

// The reference points into the members' vector and lasts until an addition makes that vector
// grow.
Value &Value::add(std::string_view key, Value value) {
  return members_.emplace_back(std::string(key), std::move(value)).second;
}

Value &Value::addForText(std::string_view key, Value value) {
  value.forTextOnly_ = true;
  return add(key, std::move(value));
}

Value &Value::push(Value value) { return items_.emplace_back(std::move(value)); }

// Lookups can be chained: a missing key gives a static null, whose own members and items are
// empty. A member that is present but null looks the same here; has tells them apart.
const Value &Value::operator[](std::string_view key) const {
  static const Value none;
  const auto found = std::find_if(members_.begin(), members_.end(),
                                  [key](const std::pair<std::string, Value> &member) { return member.first == key; });
  return found == members_.end() ? none : found->second;
}

bool Value::has(std::string_view key) const {
  return std::any_of(members_.begin(), members_.end(),
                     [key](const std::pair<std::string, Value> &member) { return member.first == key; });
}

namespace {

// Judges by the first element alone, so a list is expected to hold one kind of value.
bool isListOfObjects(const Value &value) {
  return value.kind() == Value::Kind::list && !value.items().empty() &&
         value.items().front().kind() == Value::Kind::object;
}

void write(std::string &out, const Value &value, bool withinList) {
  switch (value.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::flag:
      out += value.flagValue() ? "true" : "false";
      return;
    case Value::Kind::count:
      out += std::to_string(value.countValue());
      return;
    case Value::Kind::number:
      out += std::to_string(value.numberValue());
      return;
    case Value::Kind::seconds: {
      char text[64];
      std::snprintf(text, sizeof text, "%.6f", value.secondsValue());
      out += text;
      return;
    }
    case Value::Kind::time:
      out += "\"" + timeText(value.timeValue(), TimeForm::iso) + "\"";
      return;
    case Value::Kind::text:
      appendJsonString(out, value.textValue());
      return;
    case Value::Kind::list: {
      const bool lines = !withinList && isListOfObjects(value);
      out += '[';
      const char *separator = lines ? "\n    " : "";
      for (const Value &item : value.items()) {
        out += separator;
        separator = lines ? ",\n    " : ", ";
        write(out, item, true);
      }
      out += lines ? "\n  ]" : "]";
      return;
    }
    case Value::Kind::object: {
      out += '{';
      const char *separator = "";
      for (const auto &[key, member] : value.members()) {
        if (member.forTextOnly()) continue;
        out += separator;
        separator = ", ";
        appendJsonString(out, key);
        out += ": ";
        // Handed on unchanged, so a list of objects inside an object still gets its lines, while
        // one inside a list stays on its line.
        write(out, member, withinList);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

Printer::Printer(OutputFormat format, Layout textLayout)
    : json_(format == OutputFormat::json), textLayout_(std::move(textLayout)) {}

void Printer::print(const Value &document) const {
  if (json_) {
    writeJson(stdout, document);
  } else {
    textLayout_(document);
  }
}

std::string jsonLine(const Value &value) {
  std::string text;
  // Starting as if within a list keeps line breaks out, which JSON Lines needs.
  write(text, value, true);
  return text;
}

void writeJson(std::FILE *out, const Value &document) {
  std::string text = "{\n";
  const char *separator = "";
  for (const auto &[key, member] : document.members()) {
    if (member.forTextOnly()) continue;
    text += separator;
    separator = ",\n";
    text += "  " + jsonString(key) + ": ";
    write(text, member, false);
  }
  text += "\n}\n";
  std::fputs(text.c_str(), out);
}

}  // namespace hosttool::document

namespace hosttool {

std::string jsonString(std::string_view text) {
  std::string result;
  appendJsonString(result, text);
  return result;
}

void appendJsonString(std::string &result, std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  result.reserve(result.size() + text.size() + 2);
  result += '"';
  // Runs of characters written as they are go in at once.
  size_t plainFrom = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') continue;
    // Flushes the plain run before the byte to escape. For a"b the quote at 1 flushes a, plainFrom
    // becomes 2, and the append after the loop adds b.
    result.append(text, plainFrom, at - plainFrom);
    plainFrom = at + 1;
    if (byte == '"' || byte == '\\') {
      result += '\\';
      result += static_cast<char>(byte);
    } else {
      result += "\\u00";
      result += hexDigits[byte >> 4U];
      result += hexDigits[byte & 0x0FU];
    }
  }
  result.append(text, plainFrom, text.size() - plainFrom);
  result += '"';
}

}  // namespace hosttool
