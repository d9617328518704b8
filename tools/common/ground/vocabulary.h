// The words every room of the tool speaks: what became of a message, the
// start-up parameters, the output form, the exit statuses, the operands, and
// how an enum's values are written as words (one table serves reading and
// writing them).
#ifndef MSGSIEVE_TOOLS_VOCABULARY_H
#define MSGSIEVE_TOOLS_VOCABULARY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hosttool {

// ---- an enum's words ----

// One value of an enum and the word that names it, as a table row: the
// table reads the word on the command line and writes it in the output, so
// the two cannot drift apart.
template <class Enum>
struct EnumWord {
  std::string_view word;
  Enum value;
};

// The value the word names, or nothing.
template <class Enum>
constexpr std::optional<Enum> valueNamed(std::span<const EnumWord<Enum>> words, std::string_view word) {
  for (const EnumWord<Enum> &row : words) {
    if (row.word == word) return row.value;
  }
  return std::nullopt;
}

// The word of a value, or fallback when the table has none.
template <class Enum>
constexpr std::string_view wordOf(std::span<const EnumWord<Enum>> words, Enum value, std::string_view fallback = {}) {
  for (const EnumWord<Enum> &row : words) {
    if (row.value == value) return row.word;
  }
  return fallback;
}

// ---- what became of a message ----

enum class Disposition : uint8_t { passed, refused, dropped };

struct ScreenResult {
  Disposition disposition = Disposition::passed;
  std::string_view reason;    // refused: the reason the plug-in reported, valid until the next screen
  bool otherMessage = false;  // passed, but a pointer other than the message came back
};

// The start-up parameters of a plug-in, as key and value, in order.
using Parameters = std::vector<std::pair<std::string, std::string>>;

// ---- what a command prints, and how it ends ----

enum class OutputFormat : uint8_t { text, json };
inline constexpr EnumWord<OutputFormat> outputFormatWords[] = {{"text", OutputFormat::text},
                                                               {"json", OutputFormat::json}};

// The exit status of run, replay, refusals and records, and of the command
// line itself.
enum class ExitStatus : uint8_t {
  ok = 0,
  failure = 1,   // plug-in not loaded, a file not readable, a write failed, a capture cut short
  badInput = 2,  // a bad command line or scenario line, an output over an input
};

// The exit status of compare, as cmp's.
enum class CompareStatus : uint8_t {
  same = 0,     // no message differs
  differ = 1,   // some messages do
  trouble = 2,  // a bad command line, a side that cannot be loaded, a capture or output not usable to its end
};

// A command's operands: its input files, - for standard input.
using Operands = std::vector<std::string>;

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_VOCABULARY_H
