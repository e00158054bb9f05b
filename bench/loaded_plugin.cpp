/*
 * Loads a plug-in the first time its name is asked for and returns that same library afterwards.
 */
#include "bench/loaded_plugin.h"

#include <map>

namespace bench {

const host::PluginLibrary& loadedPlugin(const std::string& name) {
  static std::map<std::string, std::unique_ptr<host::PluginLibrary>> loaded;
  std::unique_ptr<host::PluginLibrary>& lib = loaded[name];
  if (!lib) lib = host::PluginLibrary::load(host::pluginPath(name));
  return *lib;
}

}  // namespace bench
