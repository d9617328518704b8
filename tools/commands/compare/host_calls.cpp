#include "host_calls.h"

#include <algorithm>

#include "event_text.h"
#include "records.h"
#include "scenario.h"

namespace hosttool::compare {
namespace {

// The name of a host record's user as the transcript gives it.
std::string nameOf(const UserRecord *user) {
  if (user == nullptr) return "(no user)";
  const unsigned char *field = records::nameField(user);
  const size_t length = std::min<size_t>(field[0], records::nameSize - 1);
  return scenario::escaped(std::string_view(reinterpret_cast<const char *>(field + 1), length));
}

// Whether a host call reaches someone: a log line, an answer, a page or a
// log-off. The queries (rank, room, decoding) and the storage calls change
// nothing anyone sees, so a build that asks differently does not differ.
bool reachesSomeone(standin::EventKind kind) {
  switch (kind) {
    case standin::EventKind::log:
    case standin::EventKind::userMessage:
    case standin::EventKind::wizardPage:
    case standin::EventKind::logoff:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool heardLine(const standin::Event &event, std::string &line) {
  if (!reachesSomeone(event.kind)) return false;
  line = describeEvent(event, nameOf(event.user));
  return true;
}

}  // namespace hosttool::compare
