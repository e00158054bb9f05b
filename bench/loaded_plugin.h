// The built plug-ins, loaded from next to this program as the host loads
// them. Only the mixer is linked in: every deliverable carries its own copy
// of the framework (at its own version) and the same two exports, so a
// second one linked into this program would clash with the first.
#pragma once

#include <memory>
#include <string>

#include "host/plugin_library.h"

namespace bench {

// Loaded once, kept for the whole run.
const host::PluginLibrary& loadedPlugin(const std::string& name);

}  // namespace bench
