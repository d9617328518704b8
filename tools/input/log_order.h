// The order in which refusals reads several host logs: oldest first, as
// logrotate's names tell it (NAME.N and NAME.N.gz, the higher N older;
// NAME-YYYYMMDD[.gz] with dateext, by date; the bare NAME, the live log,
// last), and by each file's first time stamp where the names do not tell
// (logs of different names). A shell's glob gives host.log* newest first,
// and a log read out of order puts every later report out of its time.
#ifndef MSGSIEVE_TOOLS_LOG_ORDER_H
#define MSGSIEVE_TOOLS_LOG_ORDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logorder {

struct LogFile {
  std::string path;
  std::optional<int64_t> firstStamp;  // of its first line that has one
};

// Indexes into files in the order to read them. Logs of one name are
// ordered by their rotation; the names, each with its rotations, by the
// earliest first stamp among them; names without any stamp after the rest,
// in the order given.
std::vector<size_t> oldestFirst(const std::vector<LogFile> &files);

}  // namespace logorder

#endif  // MSGSIEVE_TOOLS_LOG_ORDER_H
