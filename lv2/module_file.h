// A module's library as the plug-in holds it: the module file of the bundle,
// its identity and pin list, and for each instance a private copy of the
// library, so that two instances on two threads never make requests of one
// loaded library at once (the framework keeps records per library).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/pins.h"
#include "host/plugin_library.h"

namespace lv2wrap {

// The module's pin list as its audio part describes it (makes and closes
// one instance). Throws host::LoadError.
std::vector<host::PinInfo> describeModule(const host::PluginLibrary& library);

// Whether the module asks for the host's time when it opens and runs a few
// blocks with its default settings.
bool asksForTime(const host::PluginLibrary& library);

// Loads the libraries a module links (RTLD_GLOBAL, for the life of the
// process), so that a copy of the module outside their folder finds them.
// Throws host::LoadError.
void preloadLibraries(const std::vector<std::string>& paths);

// Loads a copy of the library at `path`: the file is copied to a new file
// in the temporary folder (made with mkstemp, mode 0600), loaded, and
// removed; where that folder cannot hold a library to run, in the user's
// cache folder. The loaded copy stays until the result is destroyed.
// Throws host::LoadError.
std::unique_ptr<host::PluginLibrary> loadPrivateCopy(const std::string& path);

}  // namespace lv2wrap
