/*
 * Finds who sent each refused message from the text before the report, and counts the refusals per
 * sender and per time bucket. usePattern, when wanted, is called before the first add, since
 * senderOf picks its way of reading by whether a compiled pattern is there. Each add asks senderOf
 * for the name, then updates the table and, if a bucket is given, the bucket maps. The two note
 * methods turn the running counts into messages for the operator.
 */
#include "log_senders.h"

// Must stand before the include: pcre2.h needs the width to map its generic names, here to the
// 8-bit library that reads plain bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>

#include "complain.h"
#include "scenario.h"

namespace hosttool {

// Owned by LogSenders and released in its destructor. The match data is written anew by each
// match, so the offsets in it hold only until the next line is read.
struct LogSenders::Compiled {
  pcre2_code *code = nullptr;
  pcre2_match_data *match = nullptr;
  pcre2_match_context *context = nullptr;
  uint32_t userGroup = 0;
};

namespace {

// The pattern as the operator typed it; only bytes that would move the
// terminal (control characters) are written as \xHH.
std::string asTyped(std::string_view pattern) {
  std::string shown;
  for (const char character : pattern) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7F) {
      // Five bytes hold the backslash, the x, two digits and the closing zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += character;
    }
  }
  return shown;
}

// What of a line the miss note shows: up to this many bytes.
constexpr size_t exampleShown = 80;

}  // namespace

LogSenders::LogSenders() = default;

LogSenders::~LogSenders() {
  if (compiled_ == nullptr) return;
  pcre2_match_data_free(compiled_->match);
  pcre2_match_context_free(compiled_->context);
  pcre2_code_free(compiled_->code);
  delete compiled_;
}

bool LogSenders::usePattern(const std::string &pattern) {
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code *code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &errorOffset, nullptr);
  const std::string shown = "--user-pattern '" + asTyped(pattern) + "'";
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    complain(shown + ": " + reinterpret_cast<const char *>(message) + " at offset " + std::to_string(errorOffset));
    return false;
  }
  const int group = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>("user"));
  if (group == PCRE2_ERROR_NOUNIQUESUBSTRING) {
    pcre2_code_free(code);
    complain(shown + ": it has more than one group named user, and a sender is one name; keep one (?<user>...)");
    return false;
  }
  if (group <= 0) {
    pcre2_code_free(code);
    complain(shown + ": it has no group named user, which says who sent the message; write one as (?<user>...), " +
             "for example '\\] (?<user>[^:]+): '");
    return false;
  }
  // The steps a line may take, set on purpose: a pattern that backtracks
  // without end (nested repeats) stops at the limit on that line, which is
  // counted apart, so that a log of any size is read in bounded time.
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, matchLimit);
  pcre2_set_depth_limit(context, matchLimit);
  // Set only once all checks have passed, so after a first pattern is refused compiled_ is still
  // null. The match data is sized from the pattern and has room for the offsets of every group.
  compiled_ =
      new Compiled{code, pcre2_match_data_create_from_pattern(code, nullptr), context, static_cast<uint32_t>(group)};
  pattern_ = pattern;
  return true;
}

// Walks the quoted name one byte at a time, undoing escapes: from STAMP "a\"b" TAG it returns a"b.
// Without a blank followed at once by a quote, or without a closing quote, there is no name.
std::optional<std::string> toolLogSender(std::string_view head) {
  const size_t blank = head.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= head.size() || head[blank + 1] != '"') return std::nullopt;
  std::string name;
  for (size_t at = blank + 2; at < head.size(); ++at) {
    const char character = head[at];
    if (character == '"') return name;
    if (character != '\\') {
      name.push_back(character);
      continue;
    }
    if (++at >= head.size()) return std::nullopt;
    switch (head[at]) {
      case 'n':
        name.push_back('\n');
        break;
      case 't':
        name.push_back('\t');
        break;
      case 'r':
        name.push_back('\r');
        break;
      case 'x': {
        // Both digits must lie within head. For \x41 the byte is 0x41, the letter A; at then moves
        // on to the last digit and the loop steps past it.
        if (at + 2 >= head.size()) return std::nullopt;
        const std::string digits(head.substr(at + 1, 2));
        char *end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        if (end != digits.c_str() + 2) return std::nullopt;
        name.push_back(static_cast<char>(value));
        at += 2;
        break;
      }
      // A backslash or a quote stands for itself here, and so does any other character with no
      // case of its own.
      default:
        name.push_back(head[at]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> LogSenders::senderOf(std::string_view head) {
  if (compiled_ == nullptr) return toolLogSender(head);
  const int matched = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(head.data()), head.size(), 0, 0,
                                  compiled_->match, compiled_->context);
  if (matched == PCRE2_ERROR_MATCHLIMIT || matched == PCRE2_ERROR_DEPTHLIMIT || matched == PCRE2_ERROR_HEAPLIMIT) {
    // A flag beside the empty result lets add tell a line that hit a limit from one that simply
    // did not match.
    pastLimitNow_ = true;
    return std::nullopt;
  }
  if (matched <= 0) return std::nullopt;
  const PCRE2_SIZE *spans = pcre2_get_ovector_pointer(compiled_->match);
  // Offsets come in pairs, the start of group n at 2n and its end at 2n + 1: for group 2, entries
  // 4 and 5.
  const PCRE2_SIZE begin = spans[size_t{2} * compiled_->userGroup];
  const PCRE2_SIZE end = spans[(size_t{2} * compiled_->userGroup) + 1];
  // A user group that took no part in the match names nobody.
  if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end < begin) return std::nullopt;
  // A group that matched no text gives an empty name, which add still counts as a sender read.
  return std::string(head.substr(begin, end - begin));
}

void LogSenders::add(std::string_view head, std::string_view reason, std::optional<int64_t> micros,
                     std::string_view source, uint64_t line, std::optional<int64_t> bucket) {
  // Cleared for each line, as senderOf only ever sets it.
  pastLimitNow_ = false;
  const std::optional<std::string> sender = senderOf(head);
  // A missing, zero or negative time is passed to the table as 0.
  const uint64_t when = micros && *micros > 0 ? static_cast<uint64_t>(*micros) : 0;
  if (pastLimitNow_) pastLimit_.add(std::string(source), line);
  if (!sender) {
    // Tested by the count, not by the text, since the first head may itself be empty. A copy is
    // kept because head is only a view.
    if (unread_ == 0) firstUnread_ = head.substr(0, exampleShown);
    ++unread_;
    table_.add(SenderTable::unreadKey(), Disposition::refused, reason, when);
    if (bucket) countInBucket(unreadBuckets_, *bucket);
    return;
  }
  ++read_;
  table_.add(SenderTable::keyOfName(*sender), Disposition::refused, reason, when);
  if (!bucket) return;
  // Found without a new map for a sender already met.
  auto found = bucketsByName_.find(*sender);
  if (found == bucketsByName_.end()) {
    // Checked before the name is entered, so that past the cap new names take no memory and a name
    // in the map has at least one bucket. The table has counted the refusal already.
    if (senderBuckets_ >= maxSenderBuckets) {
      ++unplaced_;
      return;
    }
    found = bucketsByName_.emplace(*sender, std::map<int64_t, uint64_t>{}).first;
  }
  countInBucket(found->second, *bucket);
}

// The cap is shared by all senders and the unread refusals. Once it is reached, pairs already kept
// go on counting; only new pairs are turned away into unplaced_.
void LogSenders::countInBucket(std::map<int64_t, uint64_t> &buckets, int64_t bucket) {
  auto found = buckets.find(bucket);
  if (found == buckets.end()) {
    if (senderBuckets_ >= maxSenderBuckets) {
      ++unplaced_;
      return;
    }
    ++senderBuckets_;
    found = buckets.emplace(bucket, 0).first;
  }
  ++found->second;
}

// The map returned belongs to this object, and later calls of add may still change its counts.
const std::map<int64_t, uint64_t> *LogSenders::bucketsOf(const document::Value &name) const {
  if (name.isNull()) return unreadBuckets_.empty() ? nullptr : &unreadBuckets_;
  const auto found = bucketsByName_.find(name.textValue());
  return found == bucketsByName_.end() ? nullptr : &found->second;
}

std::string LogSenders::noneRead() const {
  // One sender read is enough to silence this note, as the pattern or the host's form then fits at
  // least some lines.
  if (read_ != 0 || unread_ == 0) return {};
  const std::string count = std::to_string(unread_) + (unread_ == 1 ? " refusal" : " refusals");
  if (compiled_ == nullptr) {
    return "none of the " + count +
           " names its sender as msgsieve-host's --log does ('STAMP \"NAME\" TAG'): give the host's form with "
           "--user-pattern";
  }
  return "--user-pattern '" + asTyped(pattern_) + "' matched the text before none of the " + count +
         " in the logs: no sender was read (it tried, for one, '" + scenario::escaped(firstUnread_) + "')";
}

// The lines told of here are also within unread_, since add counts them as refusals without a
// sender.
std::string LogSenders::pastLimitNote() const {
  if (pastLimit_.count == 0) return {};
  return std::to_string(pastLimit_.count) + (pastLimit_.count == 1 ? " line took" : " lines took") +
         " --user-pattern past its limit of " + std::to_string(matchLimit) + " steps (the first at " +
         pastLimit_.source + ":" + std::to_string(pastLimit_.line) +
         "): counted as (no sender read); a pattern without nested repeats reads them";
}

}  // namespace hosttool
