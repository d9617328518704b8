// What the tables of the rules' tests share: a message, the sender and
// settings it is screened with, and what the rule does with it.
#ifndef MSGSIEVE_TESTS_RULE_TABLE_H
#define MSGSIEVE_TESTS_RULE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "plugin_harness.h"

namespace harness {

enum class Expect : uint8_t { pass, refuse, drop };

inline constexpr int32_t noRoom = -1;
inline constexpr int16_t senderRoom = 7;

struct RuleCase {
  const char *name;
  const char *type;
  Bytes payload;
  Expect expect;
  const char *reason = "";
  bool hasUser = true;
  std::vector<std::string> parameters = {};  // start-up parameters before "page on"
  // The sender of the simple rules' tables (the compound rules' is the
  // harness's plain user).
  int32_t rank = 1;
  int32_t roomProps = 3;  // props in the sender's room, or noRoom
  int16_t roomId = senderRoom;
};

inline void PrintTo(const RuleCase &testCase, std::ostream *out) {
  *out << testCase.name << ": '" << testCase.type << "' with " << testCase.payload.size() << " bytes"
       << (testCase.hasUser ? "" : ", no user");
}

// Dump lines of a message of 12 + payloadLength bytes, sixteen bytes a line.
inline size_t dumpLineCount(size_t payloadLength) { return (12 + payloadLength + 15) / 16; }

}  // namespace harness

#endif  // MSGSIEVE_TESTS_RULE_TABLE_H
