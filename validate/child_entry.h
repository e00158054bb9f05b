// How the validator starts a child for one check: the hidden first argument
// and the ones after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace validate {

constexpr const char* kChildArgument = "__validate-check";

// program __validate-check CHECK SEED LEVEL REPORT-FILE LIBRARY
std::vector<std::string> childArguments(const std::string& program, const std::string& check,
                                        uint64_t seed, int level, const std::string& reportPath,
                                        const std::string& library);

}  // namespace validate
