// The plug-in's boundary with the host: the three entry points. The
// settings are in settings.cpp, the dispatch of each message to the rule for
// its type code in dispatch.cpp.
#include "dispatch.h"
#include "payload.h"
#include "report.h"
#include "settings.h"
#include "storage.h"

#define MSGSIEVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char disasterTag[] = "DISASTER: ";

}  // namespace

MSGSIEVE_EXPORT PluginStorage *initializeServerPlugin(void * /*hostValue*/, int32_t argc, char **argv) {
  auto *storage = static_cast<PluginStorage *>(NewPtrClear(static_cast<int32_t>(sizeof(PluginStorage))));
  if (storage == nullptr) {
    FormattedLogMessage(nullptr, disasterTag, "%s", "Unable to allocate storage for msgsieve plugin");
    return nullptr;
  }
  storage->flags = settings::defaultFlags;
  storage->maxBlowThru = settings::defaultMaxBlowThru;

  // The pairs start after the vector's first string; a trailing keyword is ignored.
  for (int32_t index = 1; argv != nullptr && index + 1 < argc; index += 2) {
    const char *keyword = argv[index];
    const char *value = argv[index + 1];
    if (keyword == nullptr || value == nullptr) {
      continue;
    }
    switch (settings::applySetting(storage, keyword, value)) {
      case settings::Applied::taken:
        break;
      case settings::Applied::badValue:
        FormattedLogMessage(nullptr, logTag, "bad maxblowthru: %s", value);
        break;
      case settings::Applied::unknownKeyword:
        FormattedLogMessage(nullptr, logTag, "bad keyword in parms: %s", keyword);
        break;
    }
  }

  settings::SettingsLine line;
  settings::writeSettingsLine(storage, settings::Line::startUp, line);
  FormattedLogMessage(nullptr, logTag, "%s", line.text);
  return storage;
}

MSGSIEVE_EXPORT MessageRecord *handleMessage(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  if (storage == nullptr || message == nullptr) {
    return message;
  }
  return dispatch::screenerOf(readMessageHeader(message).typeCode)(userRef, storage, message);
}

MSGSIEVE_EXPORT void shutdownServerPlugin(void * /*hostValue*/, PluginStorage *storage) {
  if (storage != nullptr) {
    DisposePtr(storage);
  }
}
