// msgsieve-host run: a scenario, line by line, with every host call printed.
#ifndef MSGSIEVE_TOOLS_RUN_COMMAND_H
#define MSGSIEVE_TOOLS_RUN_COMMAND_H

#include <string>

#include "cli.h"

namespace hosttool {

int runScenario(const Options &options, const std::string &scenarioPath);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_RUN_COMMAND_H
