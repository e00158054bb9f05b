// Every allocation the program makes through operator new is counted, the
// plug-ins' included: they are loaded into this process and their operator
// new resolves to the one defined here. A benchmark reads the count before
// and after its timed loop.
#pragma once

#include <cstdint>

namespace bench {

int64_t allocationCount();

}  // namespace bench
