// Drives the whole plug-in as a host does, from a fuzzed byte string (see
// fuzz_input.h), and checks after every call what must hold whatever the
// input: the result is the message or null, the message is unchanged, the
// report is well formed and follows the log and page settings, answers go to
// the sender only, and the settings change only with a status line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "message_buffer.h"
#include "plugin_loader.h"
#include "plugin_run.h"
#include "records.h"
#include "standin.h"
#include "storage.h"

namespace {

using standin::Event;
using standin::EventKind;

// Control comes in at LLVMFuzzerTestOneInput, where fuzzrun::Decoder turns the bytes into start,
// screen and stop calls on Driver. The plug-in and its storage live in the one Run object, while
// screen collects one call's message, settings and outcome in a Call for checkCall. The checks
// compare the host's event list with texts rebuilt here on their own: type names, dump lines,
// password masks and page names. The event list has to be cleared before each plug-in call,
// because the checks take everything in it as that call's doing. A mismatch ends in broken(),
// which prints the step and the call and aborts.
constexpr char logTag[] = "msgsieve";
constexpr uint32_t logBit = 1;
constexpr uint32_t pageBit = 2;
constexpr uint32_t debugExtendedInfoBit = 4;
constexpr uint32_t friendFinderBit = 8;
constexpr int32_t logoffReasonCode = 14;
constexpr std::string_view traceReason = "NOT: **debug log**";
constexpr std::string_view unknownTypeReason = "bad message type";

// A copy of the settings, not a view of them: the plug-in changes its storage in place, so the
// values before a call must be saved to be compared with those after it. The defaulted comparison
// covers both fields.
struct Settings {
  uint32_t flags = 0;
  int32_t maxBlowThru = 0;
  bool operator==(const Settings &) const = default;
};

using fuzzrun::SenderInfo;

// What one handleMessage call was given and what it did.
struct Call {
  uint32_t typeCode = 0;
  std::vector<unsigned char> whole;  // header and payload
  SenderInfo sender;
  Settings before;
  Settings after;
  // False after a start-up whose allocation failed. Then before and after keep their zero
  // defaults, which say nothing about the plug-in, so checkCall returns before it looks at them.
  bool storagePresent = true;
  bool passed = false;
  // The host's own record of the call's events (kept, not taken, so its
  // storage is reused from call to call).
  const std::vector<Event> &events = standin::events();
};

// State that outlasts a single input: the plug-in is loaded once, while storage and the allocation
// baseline are replaced at each start-up.
struct Run {
  standin::LoadedPlugin plugin;
  PluginStorage *storage = nullptr;
  int32_t allocationsBeforeStart = 0;
  size_t step = 0;
  // Points at a local of Driver::screen, so it must be null again before that frame ends; broken()
  // would otherwise print a dead object.
  const Call *call = nullptr;  // the call being checked, for the failure report
};

// The object is built on first use, so it is ready whichever of the two entry points runs first.
Run &run() {
  static Run state;
  return state;
}

// The environment is read once, on the first call; a later change of the variable has no effect.
bool tracing() {
  static const bool enabled = std::getenv("MSGSIEVE_FUZZ_TRACE") != nullptr;
  return enabled;
}

// The type code as the report shows it: a control character or a byte from
// 0x80 as a dot, up to the first NUL.
std::string typeTextOf(uint32_t code) {
  std::string text;
  // The high byte comes first, so 0x74616C6B gives "talk", and 0x41004243 gives just "A" because
  // the second byte is zero.
  for (const uint32_t shift : {24U, 16U, 8U, 0U}) {
    const auto byte = static_cast<unsigned char>(code >> shift);
    if (byte == 0) break;
    text += byte < 0x20 || byte >= 0x7F ? '.' : static_cast<char>(byte);
  }
  return text;
}

const char *kindName(EventKind kind) {
  switch (kind) {
    case EventKind::log:
      return "log";
    case EventKind::userMessage:
      return "answer";
    case EventKind::wizardPage:
      return "page";
    case EventKind::logoff:
      return "logoff";
    case EventKind::decrypt:
      return "decrypt";
    case EventKind::allocation:
      return "allocation";
    case EventKind::release:
      return "release";
    case EventKind::rankQuery:
      return "rank";
    case EventKind::roomQuery:
      return "room";
  }
  // Reached just for a value that is no enumerator. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "?";
}

void printEvents(const std::vector<Event> &events) {
  for (const Event &event : events) {
    std::fprintf(stderr, "    %s user=%p tag='%s' first=%" PRId32 " second=%" PRId32 " text='%s'\n",
                 kindName(event.kind), static_cast<const void *>(event.user), event.tag.c_str(), event.first,
                 event.second, event.text.c_str());
  }
}

void printCall(const Call &call) {
  std::fprintf(stderr, "  message '%s' (0x%08" PRIx32 "), %zu bytes in all, sender %s",
               typeTextOf(call.typeCode).c_str(), call.typeCode, call.whole.size(),
               call.sender.record == nullptr ? "none" : "");
  if (call.sender.record != nullptr) {
    std::fprintf(stderr, "id %" PRId32 " operator bits 0x%02x room %d", call.sender.userId, call.sender.operatorBits,
                 call.sender.roomId);
  }
  std::fprintf(stderr, ", flags 0x%" PRIx32 " maxblowthru %" PRId32 " -> %s\n", call.before.flags,
               call.before.maxBlowThru, call.passed ? "passed" : "null");
  printEvents(call.events);
}

// Takes the step and the call from run(), so that a check needs to pass no more than its text.
// During start-up and shut-down no call is set and the step alone is printed.
[[noreturn]] void broken(const std::string &what) {
  std::fprintf(stderr, "\nmsgsieve fuzz invariant broken at step %zu: %s\n", run().step, what.c_str());
  if (run().call != nullptr) printCall(*run().call);
  std::fflush(stderr);
  std::abort();
}

// The storage must not be null; screen tests for that before it calls this.
Settings readSettings(const PluginStorage *storage) { return Settings{storage->flags, storage->maxBlowThru}; }

// Reads "log X, page X, debugextendedinfo X, <friendWord> X, maxblowthru N" after prefix, then suffix.
bool parseSettingsText(std::string_view text, std::string_view prefix, std::string_view friendWord,
                       std::string_view suffix, Settings &out) {
  // substr cuts its length to what is left, so a text that is too short compares unequal here and
  // remove_prefix is not reached.
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  // The separators are part of the names, so the punctuation is checked too. The order must match
  // bits below: "log on, page off, debugextendedinfo off, friendfinder on" gives 1 + 8 = 9.
  const std::string_view names[4] = {"log ", ", page ", ", debugextendedinfo ", friendWord};
  const uint32_t bits[4] = {logBit, pageBit, debugExtendedInfoBit, friendFinderBit};
  Settings parsed;
  for (size_t index = 0; index < 4; ++index) {
    if (text.substr(0, names[index].size()) != names[index]) return false;
    text.remove_prefix(names[index].size());
    // What follows the word is not looked at here; with "one", the leftover "e" makes the next
    // name fail to match.
    if (text.substr(0, 2) == "on") {
      parsed.flags |= bits[index];
      text.remove_prefix(2);
    } else if (text.substr(0, 3) == "off") {
      text.remove_prefix(3);
    } else {
      return false;
    }
  }
  constexpr std::string_view limitName = ", maxblowthru ";
  if (text.substr(0, limitName.size()) != limitName) return false;
  text.remove_prefix(limitName.size());
  // The size is compared first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) return false;
  const std::string number(text.substr(0, text.size() - suffix.size()));
  // Eleven characters are enough for the longest 32-bit value, "-2147483648", and keep strtoll far
  // from its own overflow.
  if (number.empty() || number.size() > 11) return false;
  char *end = nullptr;
  const long long value = std::strtoll(number.c_str(), &end, 10);
  if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  parsed.maxBlowThru = static_cast<int32_t>(value);
  // Only the four named bits are shown; the others cannot be set.
  out = parsed;
  return true;
}

// Which bytes of a whole message its dump must mask: for an extended-info
// message, the characters of each password entry (all bytes after its length
// byte), found by the same entry walk the rule makes, and every byte after the
// header of an entry with a negative length; nothing for other types.
std::vector<bool> maskedBytes(uint32_t typeCode, const std::vector<unsigned char> &whole) {
  // One flag for each byte of the whole message, so payload positions are shifted by the 12 header
  // bytes when they are marked.
  std::vector<bool> masked(whole.size(), false);
  if (typeCode != standin::typeCode("sInf")) return masked;
  // The subtraction is unsigned, so the message must have its full 12-byte header; the decoder's
  // startPayload puts that room there first.
  const uint64_t length = whole.size() - 12;
  const unsigned char *payload = whole.data() + 12;
  uint64_t offset = 4;
  // At least one data byte must follow the eight bytes of tag and length. With offset 4 and a
  // 12-byte payload, 12 < 12 fails and the walk ends, as there is nothing to mask.
  while (offset + 8 < length) {
    uint32_t tag = 0;
    int32_t dataLength = 0;
    // Copied with memcpy because an entry can start at an odd offset, where a direct 32-bit read
    // would be misaligned.
    std::memcpy(&tag, payload + offset, 4);
    std::memcpy(&dataLength, payload + offset + 4, 4);
    if (dataLength < 0) {
      // No next entry can be found: everything after this header is masked.
      for (uint64_t at = offset + 8; at < length; ++at) masked[12 + at] = true;
      break;
    }
    // The data length counts the length byte itself, so a length of 1 leaves no characters to
    // mask.
    if (tag == standin::typeCode("PASS") && dataLength >= 2) {
      const uint64_t last = offset + 8 + static_cast<uint64_t>(dataLength) - 1;
      // With offset 4 and dataLength 5, the length byte is at 12 and positions 13 to 16 are
      // masked, which are bytes 25 to 28 of the message. The second bound stops an entry that
      // claims more than the payload holds.
      for (uint64_t at = offset + 9; at <= last && at < length; ++at) masked[12 + at] = true;
    }
    // Each round moves on by at least 8, so entries of length zero cannot stall the walk, and the
    // 64-bit sum does not wrap for a large length.
    offset += 8 + static_cast<uint64_t>(dataLength);
  }
  return masked;
}

// The dump line at offset of a whole message, as the report must log it.
std::string expectedDumpLine(const std::vector<unsigned char> &whole, const std::vector<bool> &masked, size_t offset) {
  static constexpr char digits[] = "0123456789abcdef";
  char line[96];
  int used = std::snprintf(line, sizeof line, "%.4x ", static_cast<unsigned>(offset));
  char *hexColumn = line + used;
  // The hex column is 35 wide: 32 digits and 3 blanks between groups of four bytes. Two blanks and
  // a star come before the characters.
  char *charColumn = hexColumn + 35 + 3;
  // Blanks go in first so that a short last line keeps its columns. The closing star lies just
  // past this range and is set on its own.
  std::memset(hexColumn, ' ', 35 + 3 + 16);
  hexColumn[35 + 2] = '*';
  charColumn[16] = '*';
  for (size_t index = 0; index < 16 && offset + index < whole.size(); ++index) {
    const unsigned char byte = whole[offset + index];
    // Two digits for each byte and a blank after every fourth: byte 3 starts at column 6, byte 4
    // at column 9.
    char *digitPair = hexColumn + index * 2 + index / 4;
    if (masked[offset + index]) {
      digitPair[0] = digitPair[1] = charColumn[index] = '*';
      continue;
    }
    digitPair[0] = digits[byte >> 4U];
    digitPair[1] = digits[byte & 15U];
    // The ranges are spelled out because isalnum depends on the locale.
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    charColumn[index] = alnum ? static_cast<char>(byte) : '.';
  }
  used += 35 + 3 + 16 + 1;
  // The length is given because the terminator snprintf wrote has been overwritten and nothing
  // ends the text in line.
  return std::string(line, static_cast<size_t>(used));
}

// The sender's name as a page shows it.
std::string expectedPageName(const UserRecord *user) {
  if (user == nullptr) return "**no user**";
  const unsigned char *field = records::nameField(user);
  // The first byte is the name's length, cut to 31 so that a raw name with a larger count is not
  // read past its 32-byte field.
  const size_t length = field[0] > 31 ? 31 : field[0];
  std::string name(reinterpret_cast<const char *>(field + 1), length);
  // Without a NUL, find returns npos and substr keeps the whole name.
  return name.substr(0, name.find('\0'));
}

bool isOneOf(uint32_t code, std::initializer_list<std::string_view> types) {
  for (const std::string_view type : types) {
    if (code == standin::typeCode(type)) return true;
  }
  return false;
}

// Uses the list from which the decoder picks its types, so a type added there counts as known here
// as well.
bool isKnownType(uint32_t code) {
  for (const std::string_view type : fuzzinput::knownTypes) {
    if (code == standin::typeCode(type)) return true;
  }
  return false;
}

// The log lines of one call: reports, each a "rejected" line and (except for
// 'sRom') a dump of the whole message. Returns the reasons in order.
std::vector<std::string> checkLogLines(const Call &call, const std::vector<const Event *> &lines) {
  const std::string typeText = typeTextOf(call.typeCode);
  const std::string opening = "Message '" + typeText + "' rejected, ";
  // Rounded up to whole lines of 16: a bare 12-byte header takes 1 line, 33 bytes take 3.
  const size_t dumpLines = (call.whole.size() + 15) / 16;
  const std::vector<bool> masked = maskedBytes(call.typeCode, call.whole);
  std::vector<std::string> reasons;
  size_t index = 0;
  while (index < lines.size()) {
    const std::string &text = lines[index]->text;
    // rfind with position 0 tests the start of the text and does not search further.
    if (text.rfind(opening, 0) != 0) broken("unexpected log line '" + text + "'");
    reasons.push_back(text.substr(opening.size()));
    if (reasons.back().empty()) broken("a report without a reason");
    ++index;
    if (call.typeCode == standin::typeCode("sRom")) continue;
    // Checked before the loop, which would otherwise index past the end of lines.
    if (lines.size() - index < dumpLines) broken("the dump is short of lines");
    for (size_t line = 0; line < dumpLines; ++line, ++index) {
      const std::string expected = expectedDumpLine(call.whole, masked, line * 16);
      if (lines[index]->text != expected) {
        broken("dump line " + std::to_string(line) + " is '" + lines[index]->text + "', not '" + expected + "'");
      }
    }
  }
  return reasons;
}

// Works in two passes: the events are first checked one by one and sorted by kind, then the
// collected reasons and counts are held against each other and against the result.
void checkCall(const Call &call) {
  run().call = &call;
  // The flags from before the call decide what may be reported, since a command can change them
  // while it is carried out.
  const uint32_t flags = call.before.flags;
  const bool logOn = (flags & logBit) != 0;
  const bool pageOn = (flags & pageBit) != 0;
  const bool isChat = isOneOf(call.typeCode, {"talk", "whis", "xtlk", "xwis"});
  const bool isLogon = call.typeCode == standin::typeCode("regi");
  const bool isExtendedInfo = call.typeCode == standin::typeCode("sInf");
  UserRecord *const sender = call.sender.record;

  if (!call.storagePresent) {
    if (!call.passed) broken("without storage a message must pass");
    if (!call.events.empty()) broken("without storage nothing may happen");
    return;
  }

  std::vector<const Event *> logLines;
  std::vector<std::string> pageReasons;
  size_t decrypts = 0;
  size_t logoffs = 0;
  size_t statusLines = 0;
  const std::string pageOpening =
      "Message " + typeTextOf(call.typeCode) + " from " + expectedPageName(sender) + " rejected, ";
  for (const Event &event : call.events) {
    switch (event.kind) {
      case EventKind::log:
        if (event.tag != logTag) broken("a log line with the tag '" + event.tag + "'");
        if (event.user != sender) broken("a log line for another user");
        logLines.push_back(&event);
        break;
      case EventKind::wizardPage:
        if (event.text.rfind(pageOpening, 0) != 0) broken("a page that is not '" + pageOpening + "...'");
        pageReasons.push_back(event.text.substr(pageOpening.size()));
        if (pageReasons.back().empty()) broken("a page without a reason");
        break;
      case EventKind::userMessage: {
        if (sender == nullptr) broken("a private message with no user to receive it");
        if (event.user != sender) broken("a private message to someone other than the sender");
        if (!isChat && !isLogon) broken("a private message for a type that answers nobody");
        // Either of the two low bits makes an operator; the other bits give no right to an answer.
        if (isChat && (call.sender.operatorBits & 3U) == 0) broken("a command answer to a user who is no operator");
        Settings shown;
        // Other answers are let through without a look at their text; just the status line has a
        // fixed form to parse.
        if (event.text.rfind("msgsieve: log ", 0) == 0) {
          if (!parseSettingsText(event.text, "msgsieve: ", ", friendfinder ", "", shown)) {
            broken("a malformed status line");
          }
          // Compared with the settings after the call, so a status line written before the change
          // would fail.
          if (shown != call.after) broken("the status line does not show the settings");
          ++statusLines;
        }
        break;
      }
      case EventKind::logoff:
        ++logoffs;
        if (!isLogon || (flags & friendFinderBit) == 0) broken("a log-off other than a friend finder's logon");
        if (sender == nullptr || event.first != call.sender.userId)
          broken("a log-off of someone other than the sender");
        if (event.second != logoffReasonCode) broken("a log-off with a reason code other than 14");
        break;
      case EventKind::decrypt:
        ++decrypts;
        if (!isOneOf(call.typeCode, {"xtlk", "xwis"})) broken("decoding for a type without encoded text");
        if (event.first < 0 || event.first > 255) broken("decoding more than the text buffer holds");
        if (event.second != 0) broken("decoding with flags other than 0");
        break;
      case EventKind::allocation:
      case EventKind::release:
        // broken() does not return, so these cases cannot run on into the rank check.
        broken("memory taken or given back while screening");
      case EventKind::rankQuery:
        if (sender == nullptr || event.user != sender) broken("a rank asked for someone other than the sender");
        break;
      case EventKind::roomQuery:
        if (sender == nullptr || event.first != call.sender.roomId) broken("a room looked up other than the sender's");
        break;
    }
  }
  if (decrypts > 1) broken("more than one decoding");
  if (logoffs > 1) broken("more than one log-off");
  if (logoffs == 1 && call.passed) broken("a user logged off and the message passed");

  // Reports follow the two bits exactly.
  const std::vector<std::string> logReasons = checkLogLines(call, logLines);
  if (!logOn && !logReasons.empty()) broken("a log line while log is off");
  if (!pageOn && !pageReasons.empty()) broken("a page while page is off");
  if (logOn && pageOn && logReasons != pageReasons) broken("the log and the pages tell different reports");
  // With just one of the two on, this picks the list that is filled; with both off it is empty, so
  // checks that demand a report must first test logOn or pageOn.
  const std::vector<std::string> &reasons = logOn ? logReasons : pageReasons;

  // The extended-info trace is the one report that may precede a refusal or go with a pass.
  const bool mayTrace = isExtendedInfo && (flags & debugExtendedInfoBit) != 0;
  for (size_t index = 0; index < reasons.size(); ++index) {
    if (reasons[index] == traceReason && (!mayTrace || index != 0)) broken("a trace report out of place");
  }
  const bool traced = !reasons.empty() && reasons.front() == traceReason;
  // A traced message may have two reports, the trace and then a refusal; an untraced one may have
  // one.
  if (reasons.size() > (traced ? 2U : 1U)) broken("too many reports for one message");
  if (call.passed && reasons.size() != (traced ? 1U : 0U)) broken("a passed message with a refusal report");
  // The trace, ping and pong, and the user rule.
  if (mayTrace && (logOn || pageOn) && !traced) broken("an extended-info message not traced");
  if (isOneOf(call.typeCode, {"ping", "pong"}) && !call.passed) broken("a ping or pong refused");
  // Types for which a missing sender must be the reason given. Left out are ping, pong, regi, and
  // an 'autr' that is a bare header without payload.
  const bool userRuleFirst = isKnownType(call.typeCode) && !isOneOf(call.typeCode, {"ping", "pong", "regi"}) &&
                             !(call.typeCode == standin::typeCode("autr") && call.whole.size() == 12);
  // Where the refusal stands in reasons: after the trace if there is one, so a traced message from
  // no user must have exactly two reports.
  const size_t ruleReport = traced ? 1 : 0;
  if (sender == nullptr && userRuleFirst && (logOn || pageOn) &&
      (reasons.size() != ruleReport + 1 || reasons[ruleReport] != "user does not exist")) {
    broken("a message from no user not refused with 'user does not exist'");
  }
  if (!isKnownType(call.typeCode)) {
    if (call.passed) broken("a type code without a rule passed");
    if ((logOn || pageOn) && (reasons.size() != 1 || reasons.front() != unknownTypeReason)) {
      broken("a type code without a rule not refused with '" + std::string(unknownTypeReason) + "'");
    }
  }
  // No output at all for a refusal while log and page are off: only command
  // answers and a logon's own answer or log-off can speak then.
  if (!call.passed && !logOn && !pageOn && !isChat && !isLogon && !call.events.empty()) {
    for (const Event &event : call.events) {
      // Rank and room queries are lookups that show nothing to anyone, so they do not count as
      // output.
      if (event.kind != EventKind::rankQuery && event.kind != EventKind::roomQuery) {
        broken("output for a refusal while log and page are off");
      }
    }
  }
  // Rests on the result and not on the reports, so it also holds while log and page are both off.
  if (call.passed && sender == nullptr && !isOneOf(call.typeCode, {"ping", "pong", "regi"}) &&
      !(call.typeCode == standin::typeCode("autr") && call.whole.size() == 12)) {
    broken("a message from no user passed");
  }

  // Settings change only through a command carried out, shown in its status line.
  if (call.after.maxBlowThru <= 0) broken("maxblowthru is no longer above 0");
  if (call.after != call.before) {
    // A message that carries out a command is itself held back, so a change together with a passed
    // message is an error.
    if (!isChat || call.passed || (call.sender.operatorBits & 3U) == 0)
      broken("the settings changed outside a command");
    if (statusLines == 0) broken("the settings changed without a status line");
  }
  if ((call.after.flags & ~(logBit | pageBit | debugExtendedInfoBit | friendFinderBit)) != 0) {
    broken("a setting bit outside the four");
  }
  run().call = nullptr;
}

void checkStartup(PluginStorage *storage, bool allocationFailed, const std::vector<Event> &events) {
  if (allocationFailed) {
    if (storage != nullptr) broken("start-up returned storage it could not allocate");
    // The failed allocation is itself the first event, so the log line is the second. The size is
    // tested first, as events[1] might not exist.
    if (events.size() != 2 || events[1].kind != EventKind::log || events[1].tag != "DISASTER: ") {
      broken("a failed allocation not logged as a disaster");
    }
    return;
  }
  if (storage == nullptr) broken("start-up failed with memory to spare");
  Settings shown;
  bool settingsLogged = false;
  for (const Event &event : events) {
    if (event.kind == EventKind::allocation || event.kind == EventKind::release) continue;
    if (event.kind != EventKind::log) broken(std::string("start-up caused a ") + kindName(event.kind));
    if (event.user != nullptr || event.tag != logTag) broken("a start-up line with a user or a foreign tag");
    // Complaints about parameters must all come before the settings line, which is the last line
    // logged.
    if (settingsLogged) broken("a start-up line after the settings line");
    // The match is exact: this line spells the friend finder word differently from the status line
    // and ends in a blank.
    if (parseSettingsText(event.text, "msgsieve version 2.0.1: ", ", frienfinder ", " ", shown)) {
      settingsLogged = true;
    } else if (event.text.rfind("bad keyword in parms: ", 0) != 0 && event.text.rfind("bad maxblowthru: ", 0) != 0) {
      broken("an unexpected start-up line '" + event.text + "'");
    }
  }
  if (!settingsLogged) broken("no settings line at start-up");
  if (shown != readSettings(storage)) broken("the settings line does not show the settings");
  if (shown.maxBlowThru <= 0) broken("maxblowthru starts at or below 0");
}

// The oracle's side of a run: every call made and checked in full.
struct Driver {
  // Takes the allocation baseline and clears the events before initialize, so that stop and
  // checkStartup see just what this start-up did.
  void start(fuzzrun::Startup &startup, size_t step) {
    Run &state = run();
    state.step = step;
    // The pointers lead into startup.parameters, which must stay unchanged until initialize
    // returns.
    std::vector<char *> vector = startup.argumentVector();
    state.allocationsBeforeStart = standin::liveAllocations();
    standin::clearEvents();
    // Armed for the initialize call alone; left on, it would make later allocations fail too.
    standin::setAllocationFailure(startup.allocationFails);
    state.storage = state.plugin.initialize(nullptr, static_cast<int32_t>(startup.parameters.size()), vector.data());
    standin::setAllocationFailure(false);
    const std::vector<Event> &events = standin::events();
    if (tracing()) {
      std::fprintf(stderr, "step %zu: start with %zu parameters%s -> %p\n", state.step, startup.count,
                   startup.allocationFails ? ", allocation failing" : "", static_cast<void *>(state.storage));
      printEvents(events);
    }
    checkStartup(state.storage, startup.allocationFails, events);
  }

  // Also runs after a failed start-up, handing shutdown a null storage; the allocation count must
  // be back at its baseline then as well.
  static void stop() {
    Run &state = run();
    standin::clearEvents();
    state.plugin.shutdown(nullptr, state.storage);
    state.storage = nullptr;
    if (standin::liveAllocations() != state.allocationsBeforeStart) broken("the storage was not given back");
    standin::clearEvents();
  }

  // Screens one message as the host hands it over, and checks the call.
  static void screen(const fuzzrun::Message &message, size_t step) {
    Run &state = run();
    state.step = step;
    Call call;
    call.typeCode = message.typeCode;
    call.sender = message.sender;
    call.whole = message.whole;
    // The plug-in gets this placed buffer, not the decoder's message, so a write shows up in
    // unchanged() below.
    standin::MessageBuffer buffer = fuzzrun::placed(message);
    call.storagePresent = state.storage != nullptr;
    if (call.storagePresent) call.before = readSettings(state.storage);
    standin::clearEvents();
    // A local copy whose address is handed over; comparing it afterwards shows whether the plug-in
    // wrote through the reference.
    UserRecord *senderPointer = message.sender.record;
    MessageRecord *result = state.plugin.handle(&senderPointer, state.storage, buffer.record());
    call.passed = result == buffer.record();
    if (call.storagePresent) call.after = readSettings(state.storage);
    if (tracing()) {
      std::fprintf(stderr, "step %zu:\n", state.step);
      printCall(call);
    }
    // Set before the first check here, so that these failures are also reported with the call's
    // details.
    state.call = &call;
    if (result != nullptr && !call.passed) broken("handleMessage returned a pointer other than the message");
    if (!buffer.unchanged()) broken("the message was written into");
    if (senderPointer != message.sender.record) broken("the sender pointer behind the user reference was changed");
    checkCall(call);
    state.call = nullptr;  // the record lives on this frame only
  }
};

}  // namespace

// libFuzzer calls this once before the first input. If the plug-in cannot be loaded, the process
// exits with code 2.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  fuzzrun::loadPluginOrExit(run().plugin);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Run &state = run();
  // For a runner that calls just this entry point: the plug-in is then loaded with the first
  // input.
  if (state.plugin.library == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  // Static so that the message buffer keeps its room between inputs; run() resets the reader, the
  // user ids and the payload budget each time.
  static fuzzrun::Decoder decoder;
  Driver driver;
  decoder.run(data, size, driver);
  return 0;
}
