/*
 * Opens a plug-in's shared library and resolves its entry points into a local record, which is
 * copied to the caller only when each lookup has succeeded. A failure after the open closes the
 * library again, so the caller is left with an empty record and a reason.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

namespace standin {
namespace {

template <typename Function>
bool findEntryPoint(void *library, const char *name, Function &entry, std::string &error) {
  // Clears any older error, so that dlerror after a failed dlsym speaks of this lookup.
  dlerror();
  void *symbol = dlsym(library, name);
  if (symbol == nullptr) {
    const char *reason = dlerror();
    error = reason != nullptr ? reason : std::string("missing entry point ") + name;
    return false;
  }
  entry = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

bool loadPlugin(const std::string &path, LoadedPlugin &plugin, std::string &error) {
  plugin = LoadedPlugin{};
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *reason = dlerror();
    error = reason != nullptr ? reason : "cannot load " + path;
    return false;
  }
  LoadedPlugin loaded{library, nullptr, nullptr, nullptr};
  if (!findEntryPoint(library, "initializeServerPlugin", loaded.initialize, error) ||
      !findEntryPoint(library, "handleMessage", loaded.handle, error) ||
      !findEntryPoint(library, "shutdownServerPlugin", loaded.shutdown, error)) {
    // error already holds its own copy of the reason, so closing the library cannot spoil it.
    dlclose(library);
    return false;
  }
  plugin = loaded;
  return true;
}

void unloadPlugin(LoadedPlugin &plugin) {
  if (plugin.library != nullptr) {
    dlclose(plugin.library);
  }
  plugin = LoadedPlugin{};
}

}  // namespace standin
