// The library's two exports as every check calls them. Each call is a stage
// of its own, so a crash or a hang inside it is named; a C++ exception that
// comes out of it is named as crossing the C boundary; and a plug that
// makeModule answers must be readable memory before the host reads it.
#pragma once

#include <memory>

#include "host/plugin_library.h"

namespace validate {

class CheckContext;

// `real` must outlive the answer; one at a time per process.
std::unique_ptr<host::PluginLibrary> checkedExports(CheckContext& ctx,
                                                    const host::PluginLibrary& real);

}  // namespace validate
