#include "log_senders.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "complain.h"
#include "scenario.h"

namespace hosttool {

struct LogSenders::Compiled {
  pcre2_code *code = nullptr;
  pcre2_match_data *match = nullptr;
  uint32_t userGroup = 0;
};

LogSenders::LogSenders() = default;

LogSenders::~LogSenders() {
  if (compiled_ == nullptr) return;
  pcre2_match_data_free(compiled_->match);
  pcre2_code_free(compiled_->code);
  delete compiled_;
}

bool LogSenders::usePattern(const std::string &pattern) {
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code *code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &errorOffset, nullptr);
  const std::string shown = "--user-pattern '" + scenario::escaped(pattern) + "'";
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    complain(shown + ": " + reinterpret_cast<const char *>(message) + " at offset " + std::to_string(errorOffset));
    return false;
  }
  const int group = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>("user"));
  if (group <= 0) {
    pcre2_code_free(code);
    complain(shown + ": it has no group named user, which says who sent the message; write one as (?<user>...), " +
             "for example '\\] (?<user>[^:]+): '");
    return false;
  }
  compiled_ = new Compiled{code, pcre2_match_data_create_from_pattern(code, nullptr), static_cast<uint32_t>(group)};
  pattern_ = pattern;
  return true;
}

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
        if (at + 2 >= head.size()) return std::nullopt;
        const std::string digits(head.substr(at + 1, 2));
        char *end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        if (end != digits.c_str() + 2) return std::nullopt;
        name.push_back(static_cast<char>(value));
        at += 2;
        break;
      }
      default:
        name.push_back(head[at]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> LogSenders::senderOf(std::string_view head) {
  if (compiled_ == nullptr) return toolLogSender(head);
  const int matched = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(head.data()), head.size(), 0, 0,
                                  compiled_->match, nullptr);
  if (matched <= 0) return std::nullopt;
  const PCRE2_SIZE *spans = pcre2_get_ovector_pointer(compiled_->match);
  const PCRE2_SIZE begin = spans[size_t{2} * compiled_->userGroup];
  const PCRE2_SIZE end = spans[(size_t{2} * compiled_->userGroup) + 1];
  // A user group that took no part in the match names nobody.
  if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end < begin) return std::nullopt;
  return std::string(head.substr(begin, end - begin));
}

void LogSenders::add(std::string_view head, std::string_view reason, std::optional<int64_t> micros,
                     std::optional<int64_t> bucket) {
  const std::optional<std::string> sender = senderOf(head);
  const uint64_t when = micros && *micros > 0 ? static_cast<uint64_t>(*micros) : 0;
  if (!sender) {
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
    if (senderBuckets_ >= maxSenderBuckets) {
      ++unplaced_;
      return;
    }
    found = bucketsByName_.emplace(*sender, std::map<int64_t, uint64_t>{}).first;
  }
  countInBucket(found->second, *bucket);
}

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

const std::map<int64_t, uint64_t> *LogSenders::bucketsOf(const document::Value &name) const {
  if (name.isNull()) return unreadBuckets_.empty() ? nullptr : &unreadBuckets_;
  const auto found = bucketsByName_.find(name.textValue());
  return found == bucketsByName_.end() ? nullptr : &found->second;
}

std::string LogSenders::noneRead() const {
  if (read_ != 0 || unread_ == 0) return {};
  const std::string count = std::to_string(unread_) + (unread_ == 1 ? " refusal" : " refusals");
  if (compiled_ == nullptr) {
    return "none of the " + count +
           " names its sender as msgsieve-host's --log does ('STAMP \"NAME\" TAG'): give the host's form with "
           "--user-pattern";
  }
  return "--user-pattern '" + scenario::escaped(pattern_) + "' matched the text before none of the " + count +
         " in the logs: no sender was read";
}

}  // namespace hosttool
