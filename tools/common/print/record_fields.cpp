/*
 * Turns the comma-separated keys of --fields into a bit set and lists the accepted keys for its
 * error text. Parsing and listing both walk one table, so the message names exactly the keys the
 * parser takes.
 */
#include "record_fields.h"

#include <array>
#include <utility>

#include "document_keys.h"
#include "scenario.h"

namespace hosttool {
namespace {

// Table order is the order of the printed names. Keep the size equal to the entries: a spare pair
// would have an empty key, and an empty name would then match it.
constexpr std::array<std::pair<std::string_view, RecordField>, 14> fieldKeys{{
    {key::capture, RecordField::capture},
    {key::offset, RecordField::offset},
    {key::time, RecordField::time},
    {key::micros, RecordField::micros},
    {key::sender, RecordField::sender},
    {key::room, RecordField::room},
    {key::verdict, RecordField::verdict},
    {key::type, RecordField::type},
    {key::code, RecordField::code},
    {key::length, RecordField::length},
    {key::message, RecordField::message},
    {key::payload, RecordField::payload},
    {key::text, RecordField::text},
    {key::send, RecordField::send},
}};

}  // namespace

std::string recordFieldNames() {
  std::string names;
  for (const auto &[name, field] : fieldKeys) {
    if (!names.empty()) names += ',';
    names += name;
  }
  return names;
}

bool parseRecordFields(std::string_view list, RecordFields &fields, std::string &error) {
  fields = 0;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    bool known = false;
    for (const auto &[key, field] : fieldKeys) {
      if (key == name) {
        fields |= static_cast<RecordFields>(field);
        known = true;
      }
    }
    if (!known) {
      error = (name.empty() ? std::string("an empty name") : "'" + scenario::escaped(name) + "'") +
              " is not a field; they are " + recordFieldNames();
      return false;
    }
    // Only a name with no comma after it ends the list, so "time," goes round once more and fails
    // on the empty name.
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace hosttool
