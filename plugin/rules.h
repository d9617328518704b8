// What a rule sees of one message, what it decides, the head that the
// dispatch judges before any rule, and the rule families that the dispatch
// routes type codes to. Each family lives in its own file.
#ifndef MSGSIEVE_PLUGIN_RULES_H
#define MSGSIEVE_PLUGIN_RULES_H

#include <cstdint>

#include "host_abi.h"
#include "payload.h"
#include "storage.h"

enum class Outcome : uint8_t {
  pass,    // the host processes the message
  refuse,  // the refusal is reported with the reason, then the message is dropped
  drop,    // the message is dropped with no report
};

struct Verdict {
  Outcome outcome;
  const char *reason;  // set for refuse only
};

constexpr Verdict passed() { return Verdict{Outcome::pass, nullptr}; }
constexpr Verdict refused(const char *reason) { return Verdict{Outcome::refuse, reason}; }
constexpr Verdict dropped() { return Verdict{Outcome::drop, nullptr}; }

// One handleMessage call as the rules see it.
struct Screening {
  UserRef userRef;
  UserRecord *user;  // the sender, or null where the head lets a message through without one
  PluginStorage *storage;
  const MessageRecord *message;
  Payload payload;
};

inline constexpr char userMissingReason[] = "user does not exist";
inline constexpr char unknownTypeReason[] = "bad message type";

// What a type code asks of the sender before anything else.
enum class SenderRule : uint8_t {
  mustExist,    // the sender must exist, before any other test
  unlessEmpty,  // an empty payload passes at once; otherwise as mustExist
  notNeeded,    // the rule looks at the sender itself, if at all
};

// The tests every type code starts with: the sender rule and a minimum
// payload length. The dispatch judges them before the rule, so that a rule
// may rely on them. A failed head is judged in this order: an empty payload
// that the sender rule lets through passes, a missing sender is refused, and
// a short message is refused with the minimum's reason or dropped quietly
// when there is none.
struct Head {
  SenderRule sender;
  uint32_t minimumBytes;      // 0 tests nothing
  const char *minimumReason;  // null: a short message is dropped quietly

  constexpr bool operator==(const Head &other) const = default;
};

constexpr Head head(SenderRule sender, uint32_t minimumBytes = 0, const char *minimumReason = nullptr) {
  return Head{sender, minimumBytes, minimumReason};
}

// The rule families beside the simple rows of simple_rules.h.
Verdict screenDraw(const Screening &screening);            // 'draw'
Verdict screenRoomAsset(const Screening &screening);       // 'rAst'
Verdict screenBlowThru(const Screening &screening);        // 'blow'
Verdict screenExtendedInfo(const Screening &screening);    // 'sInf'
Verdict screenLogon(const Screening &screening);           // 'regi'
Verdict screenTalk(const Screening &screening);            // 'talk'
Verdict screenWhisper(const Screening &screening);         // 'whis'
Verdict screenEncodedTalk(const Screening &screening);     // 'xtlk'
Verdict screenEncodedWhisper(const Screening &screening);  // 'xwis'

#endif  // MSGSIEVE_PLUGIN_RULES_H
