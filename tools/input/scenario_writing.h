// Messages written back as scenario lines: the most readable payload parts
// that parseLine reads back as the very same bytes. Chat as `chat TEXT`
// where that packs to the payload, the fields a type is known to carry in
// the scenario's number forms (`i16 5`, `u8 4`, `tag NAME`), text as
// `text "..."` with escapes for the odd byte, runs of one byte as `fill`,
// and hex only for what is none of these.
#ifndef MSGSIEVE_TOOLS_SCENARIO_WRITING_H
#define MSGSIEVE_TOOLS_SCENARIO_WRITING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scenario {

// The payload as a sequence of parts, without the leading blank: the
// readable form when it reads back as the same bytes, else the plain one
// (hex groups of four bytes and fills). Empty for an empty payload.
std::string payloadParts(uint32_t type, const unsigned char *payload, size_t length);

// The same payload in the plain form only: hex groups and fills.
std::string plainPayloadParts(const unsigned char *payload, size_t length);

// "send SENDER TYPE PARTS", the payload as payloadParts writes it; empty when
// the line would be longer than a scenario line may be.
std::string sendLine(std::string_view sender, uint32_t type, const unsigned char *payload, size_t length);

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

}  // namespace scenario

#endif  // MSGSIEVE_TOOLS_SCENARIO_WRITING_H
