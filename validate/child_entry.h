// How the validator starts a child for one check: the hidden first argument
// and the ones after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace validate {

constexpr const char* kChildArgument = "__validate-check";

// program __validate-check CHECK SEED LEVEL REPORT-FILE LIBRARY [REQUEST-SECONDS [PIN=VALUE...]]
// REQUEST-SECONDS: the time one request into the plug-in may take (0 or
// none: no limit but the watchdog's for the whole check); PIN=VALUE: the
// start values (start_values.h).
std::vector<std::string> childArguments(const std::string& program, const std::string& check,
                                        uint64_t seed, int level, const std::string& reportPath,
                                        const std::string& library, double requestSeconds = 0,
                                        const std::vector<std::string>& startValues = {});

}  // namespace validate
