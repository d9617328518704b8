// The members of a record's JSON object that records --fields chooses, by
// their keys, so that a listing can leave out what it does not need (the
// message, above all, which makes most of a line).
#ifndef MSGSIEVE_TOOLS_RECORD_FIELDS_H
#define MSGSIEVE_TOOLS_RECORD_FIELDS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace hosttool {

// One bit a member, in the order the object holds them.
enum class RecordField : uint16_t {
  capture = 1U << 0U,
  offset = 1U << 1U,
  time = 1U << 2U,      // time and micros
  micros = 1U << 3U,    //
  sender = 1U << 4U,    //
  room = 1U << 5U,      //
  verdict = 1U << 6U,   //
  type = 1U << 7U,      //
  code = 1U << 8U,      //
  length = 1U << 9U,    //
  message = 1U << 10U,  // header and payload, each byte one character
  payload = 1U << 11U,  // the payload alone, base64
  text = 1U << 12U,     // the text the message carries, or null
  send = 1U << 13U,     // the send line, or null when too long for one
};

using RecordFields = uint16_t;
inline constexpr RecordFields allRecordFields = (1U << 14U) - 1U;

constexpr bool has(RecordFields fields, RecordField field) { return (fields & static_cast<RecordFields>(field)) != 0; }

// A comma-separated list of keys (capture,offset,time,...) as a set; false
// with what is wrong in error for an unknown or empty one.
bool parseRecordFields(std::string_view list, RecordFields &fields, std::string &error);

// Every key, comma-separated, in the object's order.
std::string recordFieldNames();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_RECORD_FIELDS_H
