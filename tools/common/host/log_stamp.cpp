#include "log_stamp.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "clock.h"
#include "records.h"
#include "scenario.h"
#include "standin.h"
#include "time_text.h"

namespace hosttool {
namespace {

void writePrefix(std::FILE *file, const UserRecord *user, void * /*context*/) {
  const int64_t micros = logstamp::recordMicros != 0 ? static_cast<int64_t>(logstamp::recordMicros) : nowMicroseconds();
  std::string prefix = timeText(micros, TimeForm::isoMicros);
  if (user != nullptr) {
    const unsigned char *field = records::nameField(user);
    const size_t length = field[0] < records::nameSize ? field[0] : records::nameSize - 1;
    prefix += " \"" + scenario::escaped(std::string_view(reinterpret_cast<const char *>(field + 1), length)) + "\"";
  }
  prefix += ' ';
  (void)std::fwrite(prefix.data(), 1, prefix.size(), file);
}

}  // namespace

void stampLogLines() { standin::setLogLinePrefix(writePrefix, nullptr); }

}  // namespace hosttool
