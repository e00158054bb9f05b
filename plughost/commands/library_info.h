// `plughost info`: what a library says about itself: identity, panel part,
// the DLLs a Windows library imports, and the pin table with both
// numberings, list texts decoded into their items and flags by name.
#pragma once

#include <ostream>
#include <string>

#include "host/plugin_library.h"
#include "plughost/patch/patch.h"

namespace plughost {

Json describeLibrary(const std::string& file, const host::PluginLibrary& lib);
// The description as a readable table.
void printLibrary(std::ostream& out, const Json& description);

std::string moduleFlagNames(int32_t flags);

}  // namespace plughost
