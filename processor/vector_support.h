// Whether this processor and system run the 4-wide single-precision
// instructions (SSE), the 8-wide AVX ones, and the 16-wide AVX-512 ones. Code
// built for an instruction set beyond the build's own runs only where these
// say yes.
#pragma once

namespace vector_support {

bool processorRunsSse();
bool processorRunsAvx();
bool processorRunsAvx512();

}  // namespace vector_support
