// The services a host offers modules through the HostCallback.
#pragma once

#include "framework/abi/plug.h"

extern "C" {

// Audio instances. Arguments not named are 0.
enum : int32_t {
  AH_SET_PIN_STATUS = 0,    // index = audio pin, value = STATUS_, ptr = sample clock
  AH_QUERY_PIN = 1,         // index = pin; nonzero = yes
  AH_GET_SAMPLE_CLOCK = 3,  // -> clock of the first sample of the current process call
  AH_PIN_OP_4 = 4,          // index = pin, value, ptr
  AH_GET_PIN_BUFFER = 7,    // index = audio pin -> float buffer address
  AH_GET_BUFFER_CLOCK = 8,  // index = audio pin -> clock of the buffer's first element
  AH_GET_TIME_INFO = 9,     // value = TIME_INFO_REQUEST -> HostTimeInfo*, or null
  AH_SLEEP = 10,            // outputs are static; process calls may stop
  AH_QUERY_TEXT = 11,       // ptr = 100-byte buffer
  AH_GET_PIN_COUNT = 14,    // -> number of audio-side pins
  AH_SEND_TO_PANEL = 17,    // index = byte count, ptr = bytes -> GM_AUDIO_MESSAGE
  AH_ADD_EVENT = 19,        // ptr = ModuleEvent, delivered back at its time
  AH_PROCESS_CHANGED = 22,  // the host reads the plug's process word again
};

// Panel instances; pin = description index.
enum : int32_t {
  GH_INVALIDATE = 0,          // a repaint follows
  GH_SET_SIZE = 3,            // index = width, value = height
  GH_SET_OPTION = 4,          // index = 1
  GH_SET_TEXT = 6,            // index = pin, ptr = text; the host copies it
  GH_GET_TEXT = 7,            // index = pin -> text, copied at once by the caller
  GH_PIN_OP_8 = 8,            // index, value, ptr
  GH_GET_VALUE = 14,          // index = pin, ptr = 4-byte out
  GH_SET_VALUE = 15,          // index = pin, value, or opt for float pins
  GH_GET_WIDE_TEXT = 17,      // index = pin, value = room, ptr = buffer (null: length)
  GH_CAPTURE_MOUSE = 18,      // ptr from the mouse event
  GH_RELEASE_MOUSE = 19,      // same
  GH_IS_MOUSE_CAPTURED = 20,  // same; nonzero = captured
};

// Bytes of the buffer AH_QUERY_TEXT passes.
constexpr int32_t QUERY_TEXT_ROOM = 100;

// Request bits for musical position and tempo.
constexpr int32_t TIME_INFO_REQUEST = 0x600;
// Bit of HostTimeInfo::flags set while the transport plays.
constexpr int32_t TIME_INFO_PLAYING = 2;

// The host's time information. Only these three fields are agreed on.
struct HostTimeInfo {
  uint8_t reserved0[24];
  double beatPosition;  // position in beats of element 0 of the current buffers
  double tempo;         // beats per minute
  uint8_t reserved40[44];
  int32_t flags;  // TIME_INFO_PLAYING while the transport plays
};

}  // extern "C"

static_assert(offsetof(HostTimeInfo, beatPosition) == 24);
static_assert(offsetof(HostTimeInfo, tempo) == 32);
static_assert(offsetof(HostTimeInfo, flags) == 84);
