// Who sent each refused message a host log reports: the sender is read from
// the text before the report on its line, the host's own prefix. By default
// the prefix of msgsieve-host's own --log ('STAMP "NAME" TAG '); with
// --user-pattern, a PCRE2 regular expression whose group named user is the
// sender, as fail2ban's <F-ID> is. The refusals are counted per sender in a
// SenderTable, those whose line names no sender on one row of their own.
#ifndef MSGSIEVE_TOOLS_LOG_SENDERS_H
#define MSGSIEVE_TOOLS_LOG_SENDERS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document.h"
#include "log_reader.h"
#include "sender_table.h"

namespace hosttool {

class LogSenders {
 public:
  LogSenders();
  ~LogSenders();
  LogSenders(const LogSenders &) = delete;
  LogSenders &operator=(const LogSenders &) = delete;

  // With a pattern: false, having complained, when it does not compile or
  // has no group named user.
  bool usePattern(const std::string &pattern);

  // One refusal whose report line began with head.
  // The steps a pattern may take on one line (PCRE2's match and depth limits).
  static constexpr uint32_t matchLimit = 100000;

  // One refusal whose report line (line of source) began with head; bucket,
  // when given, is the start of its time line's bucket.
  void add(std::string_view head, std::string_view reason, std::optional<int64_t> micros, std::string_view source,
           uint64_t line, std::optional<int64_t> bucket = std::nullopt);

  // A sender's refusals per bucket start: of the sender of that name, or of
  // the refusals whose line named none (a null name); null when none were
  // counted. At most maxSenderBuckets pairs of a sender and a bucket are
  // kept; the refusals of further pairs are counted in unplaced().
  static constexpr size_t maxSenderBuckets = 1000000;
  const std::map<int64_t, uint64_t> *bucketsOf(const document::Value &name) const;
  uint64_t unplaced() const { return unplaced_; }

  // The sender in head, when it names one.
  std::optional<std::string> senderOf(std::string_view head);

  uint64_t unread() const { return unread_; }
  uint64_t read() const { return read_; }
  // What to say when no line named a sender (empty when some did, or no
  // refusal came).
  std::string noneRead() const;
  // What to say of the lines on which the pattern reached its limit (empty
  // when none did): counted apart, the first named.
  std::string pastLimitNote() const;

  const SenderTable &table() const { return table_; }

 private:
  SenderTable table_;
  std::string pattern_;
  struct Compiled;
  Compiled *compiled_ = nullptr;
  uint64_t read_ = 0;
  uint64_t unread_ = 0;
  std::string firstUnread_;  // the start of the first text no sender was read from
  logread::LineTally pastLimit_;
  bool pastLimitNow_ = false;
  void countInBucket(std::map<int64_t, uint64_t> &buckets, int64_t bucket);
  std::unordered_map<std::string, std::map<int64_t, uint64_t>> bucketsByName_;
  std::map<int64_t, uint64_t> unreadBuckets_;
  size_t senderBuckets_ = 0;
  uint64_t unplaced_ = 0;
};

// The sender that a line of msgsieve-host's own --log names: after the time
// stamp and a blank, a double-quoted name with the escapes of the tool's
// texts (\\ \" \n \t \r \xHH).
std::optional<std::string> toolLogSender(std::string_view head);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_LOG_SENDERS_H
