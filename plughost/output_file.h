// Output files are written whole or not at all: each is first written to a
// temporary file beside it, then renamed into place. The temporary name is
// one fixed pattern, so the leftovers of a render that died can be found and
// removed: "." + final file name + ".plughost-" + process id + ".tmp".
#pragma once

#include <string>

namespace plughost {

// The temporary file for `finalPath`, in the same folder:
// "out/mix.wav", 4242 -> "out/.mix.wav.plughost-4242.tmp".
std::string temporaryOutputName(const std::string& finalPath, long pid);

// This process's id, as temporaryOutputName takes it.
long currentProcessId();

}  // namespace plughost
