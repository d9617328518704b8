// The logon rule: structure first, then the client signature. Outdated
// VelmoraChat clients are told where to upgrade; friend-finder tools are
// disconnected while the friendfinder setting is on.
#include <cstring>

#include "payload.h"
#include "records.h"
#include "report.h"
#include "rules.h"
#include "settings.h"

// The upgrade page is chosen when the plug-in is built (CMake cache variable).
#ifndef MSGSIEVE_UPGRADE_ADDRESS
#error "MSGSIEVE_UPGRADE_ADDRESS must name the page where clients can upgrade"
#endif

namespace {

constexpr char upgradeAddress[] = MSGSIEVE_UPGRADE_ADDRESS;
static_assert(sizeof upgradeAddress > 1, "the upgrade address must not be empty");

constexpr uint32_t shortestLogon = 128;
constexpr uint32_t signatureOffset = 98;
constexpr int32_t friendFinderLogoffReason = 14;

enum class SignatureAction : uint8_t {
  sendUpgradeText,  // an outdated client: tell it where to upgrade
  logOff,           // a friend finder: disconnect it
};

// A signature that the rule turns away, known by its leading bytes, which are
// compared exactly.
struct ScreenedSignature {
  char prefix[5];
  uint32_t prefixLength;
  uint32_t requiredBit;  // a setting bit that must be on, or 0
  const char *reason;
  SignatureAction action;
};

constexpr ScreenedSignature screenedSignatures[] = {
    {"VC1", 3, 0, "Invalid velmorachat version", SignatureAction::sendUpgradeText},
    {"VCH1", 4, 0, "Invalid velmorachat version", SignatureAction::sendUpgradeText},
    {"FND", 3, settings::friendFinderBit, "Friend finder", SignatureAction::logOff},
};

constexpr bool prefixLengthsMatch() {
  for (const ScreenedSignature &signature : screenedSignatures) {
    for (uint32_t index = 0; index < signature.prefixLength; ++index) {
      if (signature.prefix[index] == '\0') {
        return false;
      }
    }
    if (signature.prefix[signature.prefixLength] != '\0') {
      return false;
    }
  }
  return true;
}
static_assert(prefixLengthsMatch(), "each prefixLength must be the length of its prefix");

// Returns true when the signature's leading bytes are exactly the prefix. A
// NUL in the payload is a byte like any other, so it never ends the
// comparison early.
bool signatureBeginsWith(Payload payload, const ScreenedSignature &signature) {
  if (!fitsInPayload(payload, signatureOffset, signature.prefixLength)) {
    return false;
  }
  return std::memcmp(payloadAt(payload, signatureOffset), signature.prefix, signature.prefixLength) == 0;
}

// Reports the logon, then acts on the sender. Without a user record there is
// nobody to tell or to log off, so only the report is made.
void turnAway(const Screening &screening, const ScreenedSignature &signature) {
  makeLogEntry(screening.userRef, screening.storage, screening.message, signature.reason);
  if (screening.user == nullptr) {
    return;
  }
  switch (signature.action) {
    case SignatureAction::sendUpgradeText:
      UserMessage(screening.user, "Sorry, that version of VelmoraChat is to old please upgrade %s", upgradeAddress);
      break;
    case SignatureAction::logOff:
      LogoffUser(records::userId(screening.user), friendFinderLogoffReason);
      break;
  }
}

}  // namespace

// A logon is screened even before the sender has a user record, so this rule
// does not start by requiring one.
Verdict screenLogon(const Screening &screening) {
  if (screening.user != nullptr && records::loggedOn(screening.user) != 0) {
    return refused("user already logged on");
  }
  if (screening.payload.length < shortestLogon) {
    return refused("too short");
  }
  for (const ScreenedSignature &signature : screenedSignatures) {
    if ((screening.storage->flags & signature.requiredBit) != signature.requiredBit) {
      continue;
    }
    if (signatureBeginsWith(screening.payload, signature)) {
      // The logon has been reported here already, so it leaves without a second report.
      turnAway(screening, signature);
      return dropped();
    }
  }
  return passed();
}
