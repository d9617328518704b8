#include "event_text.h"

#include "scenario.h"

namespace hosttool {

std::string describeEvent(const standin::Event &event, const std::string &user) {
  const std::string text = scenario::escaped(event.text);
  const std::string first = std::to_string(event.first);
  const std::string second = std::to_string(event.second);
  switch (event.kind) {
    case standin::EventKind::log:
      return "log " + user + " [" + scenario::escaped(event.tag) + "] " + text;
    case standin::EventKind::userMessage:
      return "answer to " + user + ": " + text;
    case standin::EventKind::wizardPage:
      return "page to wizards: " + text;
    case standin::EventKind::logoff:
      return "log off user id " + first + ", reason " + second;
    case standin::EventKind::decrypt:
      return "decrypt " + first + " bytes, flags " + second + ": \"" + text + "\"";
    case standin::EventKind::allocation:
      return "allocate " + first + " bytes: " + (event.second != 0 ? "ok" : "failed");
    case standin::EventKind::release:
      return "release";
    case standin::EventKind::rankQuery:
      return "rank of " + user + ": " + first;
    case standin::EventKind::roomQuery:
      return "room " + first + ": " + (event.second != 0 ? "found" : "no such room");
  }
  return {};
}

}  // namespace hosttool
