// Messages and senders written back as scenario lines that run takes as
// they stand: a message as a send line, a sender as its user and room lines,
// a start-up parameter as a param line, and the scenario that reproduces one
// message of a capture (compare's examples, and the report of a plug-in that
// ended the process).
#ifndef MSGSIEVE_TOOLS_SCENARIO_LINES_H
#define MSGSIEVE_TOOLS_SCENARIO_LINES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "host_abi.h"
#include "scenario.h"

namespace hosttool {

// The name a record's raw name field holds: its length byte, capped to the
// field, then the characters.
std::string_view recordedName(const capture::RecordDetails &details);

// The message as a scenario's send line from sender, as records lists it and
// compare's examples show it: its payload in the most readable parts that
// run reads back as the same bytes (payloadParts). Empty when it would be
// longer than a scenario line may be.
std::string sendLineOf(std::string_view sender, const unsigned char *message, size_t size);

// The payload as a scenario's parts, without a leading blank, in the most
// readable form that the scenario parser reads back as the same bytes: chat
// as `chat TEXT` where that packs to the payload, the fields a type is known
// to carry in the scenario's number forms (`i16 5`, `u8 3`, `tag 'NAME'`),
// text as `text "..."` with escapes for the odd byte, runs of one byte as
// `fill`, and hex for what is none of these. Checked against the parser
// itself, so the plain form (hex and fills) stands in for a readable one it
// would read otherwise. Empty for an empty payload.
std::string payloadParts(uint32_t type, const unsigned char *payload, size_t length);

// The same payload in the plain form only: hex groups of four bytes and fills.
std::string plainPayloadParts(const unsigned char *payload, size_t length);

// The text a message carries, for a reader: the chat text of 'talk' and
// 'whis' (up to its NUL), of 'xtlk' and 'xwis' decoded as the host decodes
// it, the NUL-ended text of 'gmsg', 'rmsg' and 'smsg', the counted text of
// 'qFil', 'susr', 'usrN' and 'autr'. Nothing for the other types, or when
// the payload does not hold the text where its type puts it.
std::optional<std::string> carriedText(uint32_t type, const unsigned char *payload, size_t length);

// Text inside a scenario's double quotes: the printable characters as they
// stand, the quote and the backslash escaped, \n \t \r, \0 for a NUL (\x00
// before a digit) and \xHH for every other byte.
std::string quotedText(std::string_view bytes);

// The name a send line gives a record's sender: its own when a scenario line
// can hold it, else "user" and its id; nobody without a sender.
std::string scenarioSenderName(const capture::RecordDetails &details);

// The one sender of the messages when the capture does not say who sent
// them: the --sender of the command line, as a user record of the stand-in
// host, its scenario line and what a written record says of it.
struct Scene {
  UserRecord *sender = nullptr;
  std::string senderName = std::string(scenario::nobody);
  std::string senderLine;              // empty: nobody
  std::vector<std::string> roomLines;  // the rooms of the command line's sender
  // The start-up parameters of the plug-in side, as param lines: side B's,
  // or side A's against the recording.
  std::vector<std::string> parameterLines;
  capture::RecordDetails details;
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each comes from its recorded sender, and unless it
  // names rooms too, the sender's room is found or not as recorded.
  bool sendersFromRecords = false;
  bool roomsFromRecords = false;
};

// The scenario lines that declare a recorded sender and its room, and the
// name a send line gives it: its own when a scenario can hold it, else one
// made of its user id.
struct RecordedScene {
  std::string name;
  std::vector<std::string> lines;  // the user line and its room's; none: no sender
};

// The recorded sender of a version 2 record as scenario lines.
RecordedScene recordedScene(const capture::RecordDetails &details);

// A start-up parameter as a scenario's param line: each of the key and the
// value a word where it can be one, else a quoted C string.
std::string scenarioParamLine(const std::string &key, const std::string &value);

// The user line that declares a user with these fields, as a scenario has it.
std::string scenarioUserLine(const std::string &name, unsigned operatorBits, int rank, int roomId, unsigned loggedOn,
                             int userId);

// The send line of a message of the capture, from its recorded sender or
// the command line's (see the sendLineOf above); empty when too long for a
// scenario line.
std::string sendLineOf(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size);

// The scenario that reproduces a message, lines run takes as they stand: a
// comment with its offset, time and sender, the sender's user and room
// lines, the parameters and its send line (a comment when send is empty).
std::vector<std::string> reproducerScenario(const Scene &scene, const unsigned char *prefix, uint64_t offset,
                                            const std::string &send);

// The same scenario as text, each line indented by four blanks and ending
// in a newline, as an example shows it.
std::string reproducerLines(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size,
                            uint64_t offset);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SCENARIO_LINES_H
