// A host call of the plug-in in the transcript's words.
#ifndef MSGSIEVE_TOOLS_EVENT_TEXT_H
#define MSGSIEVE_TOOLS_EVENT_TEXT_H

#include <string>

#include "standin.h"

namespace hosttool {

// "log USER [TAG] TEXT", "answer to USER: TEXT", "page to wizards: TEXT",
// ..., with user the name of the event's user and the texts escaped.
std::string describeEvent(const standin::Event &event, const std::string &user);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_EVENT_TEXT_H
