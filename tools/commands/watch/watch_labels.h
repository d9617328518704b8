// The label values of watch's counters. A type code and a reason come from
// the log, where a client (the type code) or a forged line (both) may write
// anything; each series of a counter costs the monitoring memory for ever,
// so the values are bounded: the 41 type codes the plug-in screens and the
// plug-in's fixed reason texts stand as themselves, every other type code
// and every other reason is folded into one value, "other". What the line
// really said stays in the live view and the JSON lines.
#ifndef MSGSIEVE_TOOLS_WATCH_LABELS_H
#define MSGSIEVE_TOOLS_WATCH_LABELS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace watchlabels {

inline constexpr std::string_view otherValue = "other";

// The type codes the plug-in has a rule for, as their four characters.
inline constexpr std::string_view knownTypes[] = {
    "autr", "bye ", "coLs", "dPrp", "gmsg", "kill", "lock", "mPrp", "navR", "nPrp", "nRom", "opSd", "opSn", "pLoc",
    "ping", "pong", "qAst", "qFil", "rLst", "rmsg", "smsg", "sRom", "sSta", "susr", "uLoc", "uLst", "unlo", "usrC",
    "usrD", "usrF", "usrN", "usrP", "blow", "draw", "rAst", "sInf", "regi", "talk", "whis", "xtlk", "xwis"};
inline constexpr size_t knownTypeCount = sizeof knownTypes / sizeof knownTypes[0];
static_assert(knownTypeCount == 41, "the plug-in screens 41 type codes");

// Every reason the plug-in refuses a message with.
inline constexpr std::string_view knownReasons[] = {
    "user does not exist",
    "too short",
    "too short for data",
    "no NUL",
    "bad propID",
    "user not wizard or god",
    "too short or bad color",
    "too short or bad face",
    "too short or bad nbrProps",
    "bad message type",
    "exceeds max blowthru size",
    "bad draw type",
    "bad draw path point",
    "bad draw shape length",
    "bad shape bounds",
    "ellipse: negative point",
    "length doesn't match data",
    "message too short",
    "negative internal length",
    "invalid eh->length",
    "too short or bad data",
    "too short (1)",
    "too short (2)",
    "too short (3)",
    "too short (4)",
    "user already logged on",
    "Invalid velmorachat version",
    "Friend finder",
};
inline constexpr size_t knownReasonCount = sizeof knownReasons / sizeof knownReasons[0];

// Indexes into the tables; the count itself stands for "other".
size_t typeIndex(uint32_t type);
size_t reasonIndex(std::string_view reason);
std::string_view typeLabel(size_t index);
std::string_view reasonLabel(size_t index);

// A type code and reason as one dense number, for per-series tables.
inline constexpr size_t seriesCount = (knownTypeCount + 1) * (knownReasonCount + 1);
inline size_t seriesIndex(size_t type, size_t reason) { return type * (knownReasonCount + 1) + reason; }
inline size_t seriesType(size_t series) { return series / (knownReasonCount + 1); }
inline size_t seriesReason(size_t series) { return series % (knownReasonCount + 1); }

}  // namespace watchlabels

#endif  // MSGSIEVE_TOOLS_WATCH_LABELS_H
