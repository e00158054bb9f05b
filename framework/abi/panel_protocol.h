// What crosses the boundary for panel instances.
#pragma once

#include "framework/abi/plug.h"

extern "C" {

enum : int32_t {
  GM_OPEN = 0,        // index 1: the host has initialised the pins
  GM_CLOSE = 1,       // the instance deletes itself; returns 1
  GM_PAINT = 2,       // index = device context, ptr = PanelSize*
  GM_MOUSE_DOWN = 3,  // index = x, value = y, ptr = PanelSize*, opt bits = keys
  GM_MOUSE_UP = 4,
  GM_MOUSE_MOVE = 5,
  GM_AUDIO_MESSAGE = 6,  // index = byte count, ptr = bytes, value
  GM_PIN_CHANGED = 7,    // index = pin (description index)
  GM_RESERVED_8 = 8,
  GM_RESERVED_9 = 9,
  GM_RESERVED_10 = 10,
  GM_RESERVED_11 = 11,
  GM_RESERVED_12 = 12,
};

// Windows mouse key-state bits.
enum : int32_t { MOUSE_KEY_SHIFT = 4, MOUSE_KEY_CONTROL = 8 };

struct PanelSize {
  int32_t width;
  int32_t height;
};

struct PanelPoint {
  int32_t x;
  int32_t y;
};

}  // extern "C"

static_assert(sizeof(PanelSize) == 8 && sizeof(PanelPoint) == 8);
