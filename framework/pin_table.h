// A module's pin table: one record per pin, in pin-number order, and
// describePin answered from it.
//
//   enum : int32_t { kPinGain = 0, kPinInput = 1, kPinOutput = 2 };
//
//   bool Gain::describePin(int32_t index, PinDescription* desc) {
//     return describeFromTable(index, desc,
//         Pin<kPinGain>().member(&gain).direction(PIN_IN).dataType(PT_LIST)
//             .name("Gain").defaultText("5").listText("range 0,10"),
//         Pin<kPinInput>().member(&input).direction(PIN_IN).dataType(PT_SIGNAL)
//             .name("Input").defaultText("0"),
//         Pin<kPinOutput>().member(&output).direction(PIN_OUT).dataType(PT_SIGNAL)
//             .name("Output"));
//   }
//
// A run of alike pins takes its members and names from arrays of the run's
// length, element k for the run's pin k:
//
//   PinRun<kPinFirstSource, 16>().members(sourceIn).direction(PIN_IN)
//       .dataType(PT_SIGNAL).names(kSourceNames).defaultText("0")
//
// Each record carries its first pin number, so a table whose records are out
// of order, overlap or leave a gap does not compile. Indices past the last
// record, and negative ones, answer false and leave the description as it
// was. A record writes all seven fields a module writes (unset ones as null
// or 0) and leaves the eighth, which no module writes, alone.
#pragma once

#include <cstdint>

#include "framework/abi/pin_description.h"

template <int32_t First, int32_t Count>
class PinRecord {
  static_assert(First >= 0, "pin numbers count from 0");
  static_assert(Count >= 1, "a record describes at least one pin");

 public:
  static constexpr int32_t kFirst = First;
  static constexpr int32_t kCount = Count;

  // The member that holds the value; null (or never set): the framework keeps it.
  template <class T>
  PinRecord& member(T* variable) {
    static_assert(Count == 1, "a run names its members with members()");
    variable_ = variable;
    return *this;
  }
  // A run's members: element k for the run's pin k.
  template <class T, int32_t N>
  PinRecord& members(T (&variables)[N]) {
    static_assert(N == Count, "one member per pin of the run");
    variable_ = &variables[0];
    stride_ = sizeof(T);
    return *this;
  }
  PinRecord& direction(int32_t direction) {
    direction_ = direction;
    return *this;
  }
  PinRecord& dataType(int32_t dataType) {
    dataType_ = dataType;
    return *this;
  }
  PinRecord& name(const char* name) {
    name_ = name;
    return *this;
  }
  // A run's names: element k for the run's pin k.
  template <int32_t N>
  PinRecord& names(const char* const (&names)[N]) {
    static_assert(N == Count, "one name per pin of the run");
    names_ = names;
    return *this;
  }
  PinRecord& defaultText(const char* text) {
    defaultText_ = text;
    return *this;
  }
  // A run's default texts: element k for the run's pin k.
  template <int32_t N>
  PinRecord& defaultTexts(const char* const (&texts)[N]) {
    static_assert(N == Count, "one default text per pin of the run");
    defaultTexts_ = texts;
    return *this;
  }
  PinRecord& listText(const char* text) {
    listText_ = text;
    return *this;
  }
  PinRecord& flags(int32_t flags) {
    flags_ = flags;
    return *this;
  }

  // Fills desc for pin `index` when this record holds it.
  bool describe(int32_t index, PinDescription* desc) const {
    // Compared before subtracting, which could overflow for any index.
    if (index < First || index > First + (Count - 1)) return false;
    const int32_t k = index - First;
    desc->variable = variable_ == nullptr ? nullptr : static_cast<char*>(variable_) + k * stride_;
    desc->direction = direction_;
    desc->dataType = dataType_;
    desc->name = names_ != nullptr ? names_[k] : name_;
    desc->defaultText = defaultTexts_ != nullptr ? defaultTexts_[k] : defaultText_;
    desc->listText = listText_;
    desc->flags = flags_;
    return true;
  }

 private:
  void* variable_ = nullptr;
  int32_t stride_ = 0;
  int32_t direction_ = PIN_IN;
  int32_t dataType_ = PT_LIST;
  const char* name_ = nullptr;
  const char* const* names_ = nullptr;
  const char* defaultText_ = nullptr;
  const char* const* defaultTexts_ = nullptr;
  const char* listText_ = nullptr;
  int32_t flags_ = 0;
};

// One pin.
template <int32_t Number>
using Pin = PinRecord<Number, 1>;
// Count alike pins from First.
template <int32_t First, int32_t Count>
using PinRun = PinRecord<First, Count>;

namespace plug_detail {
// True when the records follow each other from pin 0 without gap or overlap.
template <class... Records>
constexpr bool recordsInOrder() {
  int32_t next = 0;
  bool inOrder = true;
  ((inOrder = inOrder && Records::kFirst == next, next += Records::kCount), ...);
  return inOrder;
}
}  // namespace plug_detail

// describePin's answer from the module's records, given in pin-number order.
template <class... Records>
bool describeFromTable(int32_t index, PinDescription* desc, const Records&... records) {
  static_assert(sizeof...(Records) > 0, "a module describes at least one pin");
  static_assert(plug_detail::recordsInOrder<Records...>(),
                "pin records out of order: each record's first pin number must follow "
                "the one before it");
  if (desc == nullptr) return false;
  return (records.describe(index, desc) || ...);
}
