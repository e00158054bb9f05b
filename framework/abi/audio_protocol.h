// What crosses the boundary for audio instances: dispatcher opcodes, events,
// pin status and the process-function record.
#pragma once

#include "framework/abi/plug.h"

extern "C" {

enum : int32_t {
  AM_OPEN = 0,
  AM_CLOSE = 1,            // the instance deletes itself; returns 1
  AM_SET_SAMPLE_RATE = 2,  // opt = rate
  AM_SET_BLOCK_SIZE = 3,   // value = size
  AM_DESCRIBE_PIN = 6,     // index, ptr = PinDescription; 1 while index names a pin
  AM_NOTIFY = 8,
  AM_REQUEST = 12,
  AM_GET_PROCESS_RECORD = 13,  // -> ProcessFunctionRecord* (0 in 2120)
};

enum : int32_t { STATUS_STATIC = 0, STATUS_ONCE = 1, STATUS_STREAMING = 2 };

enum : int32_t { EV_PIN_STATUS = 0, EV_DATA = 2, EV_CALL = 21 };

// Delivered through the plug's event entry; six words.
struct ModuleEvent {
  int32_t time;     // sample clock at which the event applies
  int32_t kind;     // EV_ kind
  int32_t value;    // new status for EV_PIN_STATUS; data for EV_DATA
  int32_t value2;   // 16-bit data for EV_DATA, low half
  intptr_t target;  // audio pin for EV_PIN_STATUS; call entry for EV_CALL
  intptr_t next;    // 0 in events a module builds; not read by the framework
};

// Four words: the code address of the current process function, then zeros.
struct ProcessFunctionWords {
  ProcessEntry code;
  int32_t word1, word2, word3;
};

// One per library, rewritten at each AM_GET_PROCESS_RECORD: {1, 16, address
// of the instance's ProcessFunctionWords, 0}.
struct ProcessFunctionRecord {
  int32_t word0;
  int32_t word1;
  ProcessFunctionWords* processFunction;
  int32_t word3;
};

}  // extern "C"

#if PLUG_ABI_32
static_assert(sizeof(ModuleEvent) == 24, "six words");
static_assert(offsetof(ModuleEvent, kind) == 4 && offsetof(ModuleEvent, value) == 8);
static_assert(offsetof(ModuleEvent, value2) == 12);
static_assert(offsetof(ModuleEvent, target) == 16 && offsetof(ModuleEvent, next) == 20);
static_assert(offsetof(ProcessFunctionRecord, processFunction) == 8);
static_assert(sizeof(ProcessFunctionWords) == 16 && sizeof(ProcessFunctionRecord) == 16);
#endif
