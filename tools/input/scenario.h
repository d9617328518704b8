// The scenario language of msgsieve-host: one command per line, parsed on
// its own so that the runner and a fuzz target can drive it alike. Parsing
// never touches the host; it only turns text into a Command or an error.
#ifndef MSGSIEVE_TOOLS_SCENARIO_H
#define MSGSIEVE_TOOLS_SCENARIO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_limits.h"

namespace scenario {

inline constexpr size_t maxNameLength = 31;  // what the name field of a user record holds
inline constexpr std::string_view nobody = "nobody";

enum class CommandKind : uint8_t {
  blank,    // empty line or comment
  user,     // user NAME [field=value]...
  set,      // set NAME field=value...
  room,     // room ID [props=N]
  param,    // param KEY VALUE
  start,    // start
  restart,  // restart
  send,     // send SENDER TYPE [payload]
};

struct UserFields {
  std::optional<uint8_t> operatorBits;
  std::optional<int32_t> rank;
  std::optional<int16_t> roomId;
  std::optional<uint16_t> loggedOn;
  std::optional<int32_t> userId;
};

struct Command {
  CommandKind kind = CommandKind::blank;
  std::string name;                     // user, set: the user; send: the sender, empty for nobody
  UserFields fields;                    // user, set
  int16_t roomId = 0;                   // room
  uint16_t props = 0;                   // room
  std::string key;                      // param
  std::string value;                    // param
  uint32_t type = 0;                    // send
  std::vector<unsigned char> payload;   // send: the payload as the host hands it over
  std::optional<std::string> chatText;  // send: the plain text, when given as chat
};

// Parses one line (without its newline; a trailing CR is ignored). On failure
// returns false with what is wrong in error.
bool parseLine(std::string_view line, Command &command, std::string &error);

enum class LineStatus : uint8_t { line, end, tooLong, readError };

// Reads one line of at most limits::maxScenarioLine characters, not counting the CR
// of a CRLF end. A longer line is reported as tooLong as soon as it passes
// the limit, the rest of it left unread, so that a line that never ends
// cannot keep the reader busy.
LineStatus readLine(std::FILE *file, std::string &line);

// The type code as it is written in a scenario: 'talk', 'bye ', or 0x... when
// one of its bytes is not printable.
std::string typeName(uint32_t type);

// Text with every byte outside printable ASCII, the backslash and the double
// quote written as a C escape.
std::string escaped(std::string_view text);

}  // namespace scenario

#endif  // MSGSIEVE_TOOLS_SCENARIO_H
