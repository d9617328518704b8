// msgsieve-host refusals: a set of logs read into one reader's findings,
// either one file after another or each file on a thread of its own with
// the findings joined in the order the files are read, so that every
// count, example, file:line, warning and rebuilt message is exactly what
// the one-at-a-time read gives.
#ifndef MSGSIEVE_TOOLS_LOG_SET_READING_H
#define MSGSIEVE_TOOLS_LOG_SET_READING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "log_reader.h"
#include "progress.h"
#include "refusal_logs.h"

namespace hosttool {

// What reading the logs found beside the reports handed to the handler.
struct LogSetRead {
  uint64_t lines = 0;
  logread::LineTally untagged;
  logread::LineTally undated;
  // Per log that was read (opened), in turn: its index in the logs, and
  // the stamps of its reports.
  std::vector<size_t> readSources;
  std::vector<logread::SourceStamps> stamps;
  std::vector<std::string> errors;  // in the order of the logs
};

struct LogSetOptions {
  int64_t now = 0;         // the present, for stamps without a year
  std::string timeFormat;  // as for logread::Reader
  unsigned jobs = 1;       // threads that read files at once
  // The refusals handed on so far, for the progress line.
  std::function<uint64_t()> refusalsSoFar;
};

// Each report and incomplete report of the logs, in order, to handler;
// progress shows the lines and bytes of all the files summed.
LogSetRead readLogSet(const std::vector<LogInput> &logs, logread::Handler &handler, const LogSetOptions &options,
                      ProgressMeter &progress);

// The threads to read with when --jobs is not given: the processors this
// process may run on.
unsigned defaultJobs();

// What one thread may hold of a file's findings before its turn comes
// (reports, their rebuilt messages and incomplete reports); past it the
// thread waits until the files before it have been joined.
inline constexpr size_t readAheadBytesPerThread = size_t{16} << 20U;

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_LOG_SET_READING_H
