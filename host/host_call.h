// One call a module made into the host, as the stand-in host records it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct HostCall {
  int32_t opcode = 0;
  int32_t index = 0;
  int32_t value = 0;
  intptr_t ptr = 0;
  float opt = 0.0f;
  std::string text;  // GH_SET_TEXT text, AH_SEND_TO_PANEL bytes
};

// The calls of `calls` with this opcode, in order.
std::vector<HostCall> callsWith(const std::vector<HostCall>& calls, int32_t opcode);

}  // namespace host
