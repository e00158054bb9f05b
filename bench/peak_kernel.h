// The machine's limit for the mixer's arithmetic: multiply-adds, each a
// multiply and then an add as the mixer must do them to round like its plain
// form, at the widest vector width this processor runs, on values that are
// already in registers. No load or store is in the loop, so nothing but the
// arithmetic units bounds it.
#pragma once

#include <cstdint>

namespace bench {

struct PeakKernel {
  const char* name;  // instruction set
  int width;         // floats per vector
  // Runs `vectorMultiplyAdds` vector multiply-adds and returns a value that
  // depends on all of them.
  float (*run)(int64_t vectorMultiplyAdds, float gain);
};

// Chosen once by the processor test.
const PeakKernel& widestPeakKernel();

}  // namespace bench
