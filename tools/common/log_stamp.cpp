/*
 * Puts a time stamp and, for a line about a user, the quoted name before a log line: stampLogLines
 * registers writePrefix as a callback, which takes its time from recordMicros or the clock.
 */
#include "log_stamp.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "capture_writer.h"
#include "record_listing.h"
#include "records.h"
#include "scenario.h"
#include "standin.h"

namespace hosttool {
namespace {

void writePrefix(std::FILE *file, const UserRecord *user, void * /*context*/) {
  const uint64_t micros = logstamp::recordMicros != 0 ? logstamp::recordMicros : capture::microsecondsNow();
  std::string prefix = isoTimeWithMicros(static_cast<int64_t>(micros));
  if (user != nullptr) {
    const unsigned char *field = records::nameField(user);
    // The field's first byte is the length of the name after it; one of nameSize or more is cut to
    // nameSize - 1, so the read stays within nameSize bytes.
    const size_t length = field[0] < records::nameSize ? field[0] : records::nameSize - 1;
    prefix += " \"" + scenario::escaped(std::string_view(reinterpret_cast<const char *>(field + 1), length)) + "\"";
  }
  prefix += ' ';
  (void)std::fwrite(prefix.data(), 1, prefix.size(), file);
}

}  // namespace

void stampLogLines() { standin::setLogLinePrefix(writePrefix, nullptr); }

}  // namespace hosttool
