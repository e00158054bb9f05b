// How a module declares its pins: one PinDescription per pin number.
#pragma once

#include "framework/abi/plug.h"

extern "C" {

// Eight words, owned by the caller, cleared by the caller before each request.
struct PinDescription {
  void* variable;           // module member holding the value, or null
  int32_t direction;        // PIN_ direction
  int32_t dataType;         // PT_ data type
  const char* name;         // shown to the user
  const char* defaultText;  // initial value as text, or null
  const char* listText;     // PT_LIST items or range, or null
  int32_t flags;            // PF_ bits
  int32_t reserved7;        // never written by a module
};

// What the member named in `variable` holds.
enum : int32_t {
  PT_LIST = 0,    // int16_t: the chosen item's value
  PT_TEXT = 1,    // const char*: text owned and kept current by the host
  PT_BOOL = 4,    // uint8_t 0 or 1
  PT_SIGNAL = 5,  // float*: the pin's sample buffer
  PT_FLOAT = 6,   // float
  PT_INT = 8,     // int32_t
};

enum : int32_t { PIN_IN = 0, PIN_OUT = 1, PIN_PROPERTY = 3 };

enum : int32_t {
  PF_LAST_REPEATS = 0x8,        // last description only: further pins repeat its type
  PF_HOST_100 = 0x100,          // read by the host only
  PF_PANEL = 0x400,             // a panel pin
  PF_PANEL_AND_AUDIO = 0x8000,  // with PF_PANEL: the audio part has the pin too
  PF_HOST_10000 = 0x10000,      // read by the host only
};

}  // extern "C"

// A description the audio part of 2170 and 2230 gives no AudioPin.
inline bool isPanelOnly(int32_t flags) {
  return (flags & PF_PANEL) != 0 && (flags & PF_PANEL_AND_AUDIO) == 0;
}

#if PLUG_ABI_32
static_assert(sizeof(PinDescription) == 32, "eight words");
static_assert(offsetof(PinDescription, direction) == 4 && offsetof(PinDescription, dataType) == 8);
static_assert(offsetof(PinDescription, name) == 12 && offsetof(PinDescription, flags) == 24);
static_assert(offsetof(PinDescription, defaultText) == 16 &&
              offsetof(PinDescription, listText) == 20);
static_assert(offsetof(PinDescription, reserved7) == 28);
#endif
