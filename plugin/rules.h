// What a rule sees of one message, what it decides, and the rule families
// that the dispatch routes type codes to. Each family lives in its own file.
#ifndef MSGSIEVE_PLUGIN_RULES_H
#define MSGSIEVE_PLUGIN_RULES_H

#include <cstdint>

#include "host_abi.h"
#include "payload.h"
#include "storage.h"

enum class Outcome : uint8_t {
  pass,    // the host processes the message
  refuse,  // reported with the reason, then dropped
  drop,    // dropped with no report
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
  UserRecord *user;  // the sender, or null
  PluginStorage *storage;
  const MessageRecord *message;
  uint32_t typeCode;
  Payload payload;
};

inline constexpr char userMissingReason[] = "user does not exist";
inline constexpr char unknownTypeReason[] = "bad message type";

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
