// The scenario language of msgsieve-host: any bytes, read line by line as the
// runner reads a file, must parse or fail with a message, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "parser_fuzzing.h"
#include "scenario.h"

namespace {

[[noreturn]] void broken(const char *what) { brokenInvariant("scenario", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::FILE *file = openFuzzInput(data, size);
  if (file == nullptr) return 0;
  std::string line;
  for (;;) {
    // Anything but an end or a read error keeps the loop going, so bytes after an overlong or
    // refused line are still tried.
    const scenario::LineStatus status = scenario::readLine(file, line);
    if (status == scenario::LineStatus::end || status == scenario::LineStatus::readError) break;
    if (status == scenario::LineStatus::tooLong) continue;
    if (line.size() > limits::maxScenarioLine) broken("a line longer than the limit was handed on");
    // Command and error are made anew for each line, so an empty error really means that this line
    // was refused without a message, and nothing of an earlier command reaches the checks below.
    scenario::Command command;
    std::string error;
    if (!scenario::parseLine(line, command, error)) {
      if (error.empty()) broken("a line refused without saying why");
      continue;
    }
    if (command.kind == scenario::CommandKind::send) {
      if (command.payload.size() > limits::maxScenarioPayload) broken("a payload over the limit");
      if (scenario::typeName(command.type).empty()) broken("a type code without a name");
    }
    // Escaping may keep a character or lengthen it, so the result can equal the text in size but
    // not fall below it.
    if (command.chatText && scenario::escaped(*command.chatText).size() < command.chatText->size()) {
      broken("an escaped text shorter than the text");
    }
  }
  std::fclose(file);
  return 0;
}
