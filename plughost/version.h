// plughost's version, shown by `plughost --version` and carried in the
// reports of `info --json` and `validate`.
#pragma once

namespace plughost {

inline constexpr const char* kVersion = "1.1.0";

}  // namespace plughost
