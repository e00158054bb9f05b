// The framework version a deliverable is built as. One source serves all
// three; each deliverable sets PLUG_FRAMEWORK_VERSION in its build.
#pragma once

#include <cstdint>

#if !defined(PLUG_FRAMEWORK_VERSION)
#error "PLUG_FRAMEWORK_VERSION must be set by the build (2120, 2170 or 2230)"
#elif PLUG_FRAMEWORK_VERSION != 2120 && PLUG_FRAMEWORK_VERSION != 2170 && \
    PLUG_FRAMEWORK_VERSION != 2230
#error "PLUG_FRAMEWORK_VERSION must be 2120, 2170 or 2230"
#endif

// What the versions differ in, named once.
#define PLUG_HAS_PANEL_BASE (PLUG_FRAMEWORK_VERSION >= 2170)
#define PLUG_HAS_PROCESS_RECORD (PLUG_FRAMEWORK_VERSION >= 2170)
#define PLUG_SKIPS_PANEL_ONLY_PINS (PLUG_FRAMEWORK_VERSION >= 2170)
#define PLUG_STORES_INT_PINS (PLUG_FRAMEWORK_VERSION >= 2230)
#define PLUG_HAS_NOTIFY_INDEX (PLUG_FRAMEWORK_VERSION >= 2230)
#define PLUG_HAS_PIN_HELPERS (PLUG_FRAMEWORK_VERSION >= 2230)
#define PLUG_HAS_PANEL_PIN_HELPERS (PLUG_FRAMEWORK_VERSION >= 2230)
// 2170 keeps the pin-changed handle in one record per library; the others
// build it on the dispatcher's stack.
#define PLUG_KEEPS_CHANGED_PIN_PER_LIBRARY (PLUG_FRAMEWORK_VERSION == 2170)
// 2230 reads an event's value2 as unsigned 16 bits, the others as signed.
#define PLUG_READS_VALUE2_UNSIGNED (PLUG_FRAMEWORK_VERSION >= 2230)

// The type of onEventData's value2, so that an override needs no #if.
#if PLUG_READS_VALUE2_UNSIGNED
typedef uint16_t EventValue2;
#else
typedef int16_t EventValue2;
#endif

// The version as text, for messages.
#define PLUG_TEXT_OF(x) #x
#define PLUG_VERSION_TEXT_OF(x) PLUG_TEXT_OF(x)
#define PLUG_VERSION_TEXT PLUG_VERSION_TEXT_OF(PLUG_FRAMEWORK_VERSION)

namespace plug_detail {
// False whatever the arguments, so that a static_assert on it fires only
// where a call is made.
template <class...>
constexpr bool kNotInThisVersion = false;
}  // namespace plug_detail

// Stands for a call this version does not have: a module that makes it fails
// to compile with a message naming the version, and one that does not is
// unaffected.
#define PLUG_CALL_NOT_IN_THIS_VERSION(call, versions)      \
  template <class... Args>                                 \
  auto call(Args&&...) {                                   \
    static_assert(plug_detail::kNotInThisVersion<Args...>, \
                  #call ": framework " PLUG_VERSION_TEXT   \
                        " does not have this call; it is " \
                        "in framework " versions);         \
  }
