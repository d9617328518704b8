// The printer layer: a summary is described once, as a document of named
// figures (document::Value), and both of its forms come from that description:
// the JSON document through writeJson, the text through the command's own
// layout, which reads the same figures. The names are the keys of
// document_keys.h, so that a key is renamed in one place.
#ifndef MSGSIEVE_TOOLS_DOCUMENT_H
#define MSGSIEVE_TOOLS_DOCUMENT_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vocabulary.h"

namespace hosttool::document {

class Value {
 public:
  enum class Kind : uint8_t { null, flag, count, number, seconds, time, text, list, object };

  Value() = default;  // null
  Value(const Value &) = default;
  Value(Value &&) noexcept = default;
  Value &operator=(const Value &) = default;
  Value &operator=(Value &&) noexcept = default;
  ~Value() = default;
  static Value flag(bool value);
  static Value count(uint64_t value);
  static Value number(int64_t value);  // a signed figure, such as a user id
  static Value seconds(double value);  // written with six decimals
  // Microseconds since the epoch, written as local time in ISO 8601 with
  // the zone's offset.
  static Value time(int64_t microseconds);
  static Value text(std::string value);
  static Value list();
  // An object; room for members, when the count is known, saves regrowing it.
  static Value object(size_t members = 0);

  // An object's member, added at its end; with returns the object, add the
  // member.
  Value &with(std::string_view key, Value value) &;
  // The same on a value being built in place (Value::object().with(...)),
  // which is then moved, not copied, into its place.
  Value &&with(std::string_view key, Value value) &&;
  Value &add(std::string_view key, Value value);
  // A member the text shows and the JSON document leaves out, its shape
  // being fixed by its schema; added at the end.
  Value &addForText(std::string_view key, Value value);
  bool forTextOnly() const { return forTextOnly_; }
  // A list's element, added at its end; returns the element.
  Value &push(Value value);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }
  // The value, or nothing (false, 0, empty) when it is of another kind.
  bool flagValue() const { return scalar<bool>(); }
  uint64_t countValue() const { return scalar<uint64_t>(); }
  int64_t numberValue() const { return kind_ == Kind::number ? scalar<int64_t>() : 0; }
  double secondsValue() const { return scalar<double>(); }
  int64_t timeValue() const { return scalar<int64_t>(); }
  const std::string &textValue() const;
  const std::vector<Value> &items() const { return items_; }
  const std::vector<std::pair<std::string, Value>> &members() const { return members_; }

  // An object's member by its key; absent, a null.
  const Value &operator[](std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  template <class Scalar>
  Value(Kind kind, Scalar scalar) : kind_(kind), scalar_(std::move(scalar)) {}
  template <class Scalar>
  Scalar scalar() const {
    const Scalar *held = std::get_if<Scalar>(&scalar_);
    return held != nullptr ? *held : Scalar{};
  }

  Kind kind_ = Kind::null;
  bool forTextOnly_ = false;
  std::variant<std::monostate, bool, uint64_t, double, int64_t, std::string> scalar_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// The document as JSON: each member of the top object on a line of its own;
// a list of objects one element a line, unless it is within a list; every
// other list and object on one line.
void writeJson(std::FILE *out, const Value &document);

// A value as JSON on one line, as an element of a list is written: a line
// of JSON Lines.
std::string jsonLine(const Value &value);

// How a run's document reaches standard output, chosen once from --format,
// as ripgrep picks its printer once: as JSON, or laid out as text by the
// command's own layout, which reads the same figures. The command describes
// its document and never asks which form it takes.
class Printer {
 public:
  using Layout = std::function<void(const Value &document)>;
  Printer(OutputFormat format, Layout textLayout);

  void print(const Value &document) const;
  // Where a note after the results goes (a stop): standard error under a
  // JSON document, which stays one document; standard output under text.
  std::FILE *noteStream() const { return json_ ? stderr : stdout; }

 private:
  bool json_;
  Layout textLayout_;
};

}  // namespace hosttool::document

namespace hosttool {

// text as a JSON string: each byte one character, the bytes outside printable
// ASCII (and the quote and backslash) escaped, so that the exact bytes can be
// read back from the code points.
std::string jsonString(std::string_view text);
// The same, added at the end of out.
void appendJsonString(std::string &out, std::string_view text);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_DOCUMENT_H
