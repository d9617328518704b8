// How every command writes a count for a reader: digits grouped by thousands
// and the noun in the singular for one ("1 message", "1,217 bytes").
// Tables keep plain numbers in their columns, for the tools that read them.
#ifndef MSGSIEVE_TOOLS_WORDING_H
#define MSGSIEVE_TOOLS_WORDING_H

#include <cstdint>
#include <string>
#include <string_view>

namespace hosttool {

// 1234567 as "1,234,567".
std::string grouped(uint64_t value);

// "1 message", "0 messages", "1,217 bytes": the count grouped, then the
// noun, singular for exactly one.
std::string counted(uint64_t value, std::string_view singular, std::string_view plural);

// A size in bytes for a reader: "917 bytes", "1.2 KiB", "512.0 MiB", "3.3 GiB".
std::string byteSize(uint64_t bytes);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_WORDING_H
