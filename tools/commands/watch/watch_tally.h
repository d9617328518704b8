// What watch does with each report the readers find: counted (under the
// counters' mutex, which the reader's feeding holds), its sender noted, and,
// with --format=json, written as one JSON object on a line of its own.
#ifndef MSGSIEVE_TOOLS_WATCH_TALLY_H
#define MSGSIEVE_TOOLS_WATCH_TALLY_H

#include <cstdio>
#include <string>

#include "log_reader.h"
#include "log_senders.h"
#include "watch_counters.h"

namespace watch {

class WatchTally : public logread::Handler {
 public:
  // json: where the JSON lines go, or null for none.
  WatchTally(Counters &counters, hosttool::LogSenders &senders, std::FILE *json)
      : counters_(counters), senders_(senders), json_(json) {}

  void report(const logread::Report &report) override;
  void incomplete(const logread::Incomplete &incomplete) override;

  // A JSON line could not be written.
  bool writeFailed() const { return writeFailed_; }

 private:
  Counters &counters_;
  hosttool::LogSenders &senders_;
  std::FILE *json_;
  bool writeFailed_ = false;
};

// One refusal as its JSON line (without the line end): file, line, time
// (ISO 8601 with microseconds, or null), micros, type, code, reason,
// length (null for a report without a dump) and sender (null when the
// line names none).
std::string refusalJson(const logread::Report &report, const std::optional<std::string> &sender);

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_TALLY_H
