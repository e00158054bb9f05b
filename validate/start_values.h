// Pin values the checks start from instead of the defaults (--set PIN=VALUE,
// --patch FILE --module NAME), so that the paths real inputs select are
// checked too. The patch format is the program's: it hands its readers to
// usePatchValues (validate.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/plugin_library.h"
#include "validate/validate.h"

namespace validate {

// The readers the program gave, or empty ones.
const PatchValues& patchValues();

// In the validator: the values as the child takes them, "NAME=VALUE" each,
// --patch's first, then --set's in order (a later one for the same pin
// wins). Throws std::runtime_error when the patch cannot be read.
std::vector<std::string> startValueArguments(const Options& o);

// In the child: each "NAME=VALUE" read against the library's pins, VALUE as
// a patch writes it (JSON; a text pin, or anything that is not JSON, takes
// it as text). Throws std::runtime_error naming the value and what the pin
// takes.
std::vector<std::pair<std::string, host::PinValue>> readStartValues(
    const host::PluginLibrary& lib, const std::vector<std::string>& arguments);

}  // namespace validate
