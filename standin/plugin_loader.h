// Loads a plug-in the way the chat server does: dlopen with RTLD_NOW, then the
// three entry points by their plain C names.
#ifndef MSGSIEVE_STANDIN_PLUGIN_LOADER_H
#define MSGSIEVE_STANDIN_PLUGIN_LOADER_H

#include <string>

#include "host_abi.h"

namespace standin {

struct LoadedPlugin {
  void *library = nullptr;
  InitializeServerPluginFn initialize = nullptr;
  HandleMessageFn handle = nullptr;
  ShutdownServerPluginFn shutdown = nullptr;
};

// Loads path into plugin; on failure returns false with the loader's reason.
bool loadPlugin(const std::string &path, LoadedPlugin &plugin, std::string &error);
void unloadPlugin(LoadedPlugin &plugin);

}  // namespace standin

#endif  // MSGSIEVE_STANDIN_PLUGIN_LOADER_H
