// The checks of each group, one file per group.
#pragma once

#include <vector>

#include "validate/check.h"

namespace validate {

std::vector<Check> abiChecks();         // abi_checks.cpp
std::vector<Check> pinChecks();         // pin_checks.cpp
std::vector<Check> lifecycleChecks();   // lifecycle_checks.cpp
std::vector<Check> processingChecks();  // processing_checks.cpp
std::vector<Check> eventChecks();       // event_checks.cpp
std::vector<Check> realtimeChecks();    // realtime_checks.cpp
std::vector<Check> panelChecks();       // panel_checks.cpp
std::vector<Check> hostileChecks();     // hostile_checks.cpp

// The sample rates and block sizes the lifecycle checks go through.
const float* sampleRatesForChecks(int* count);
const int* blockSizesForChecks(int* count);

}  // namespace validate
