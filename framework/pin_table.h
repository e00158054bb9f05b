// A module's pin table: one record per pin, in pin-number order, and
// describePin answered from it.
//
//   enum : int32_t { kPinGain = 0, kPinInput = 1, kPinOutput = 2 };
//
//   bool Gain::describePin(int32_t index, PinDescription* desc) {
//     return describeFromTable(index, desc,
//         Pin<kPinGain, PT_LIST>().member(&gain).direction(PIN_IN)
//             .name("Gain").defaultText("5").listText("range 0,10"),
//         Pin<kPinInput, PT_SIGNAL>().member(&input).direction(PIN_IN)
//             .name("Input").defaultText("0"),
//         Pin<kPinOutput, PT_SIGNAL>().member(&output).direction(PIN_OUT)
//             .name("Output"));
//   }
//
// A record's data type is part of its type, and its member must be of the
// type that data type holds (PinMember below: an int16_t for a list, a
// float* for a signal's buffer address, ...), so a member that does not fit
// its pin does not compile.
//
// A run of alike pins takes its members and names from arrays of the run's
// length, element k for the run's pin k:
//
//   PinRun<kPinFirstSource, 16, PT_SIGNAL>().members(sourceIn).direction(PIN_IN)
//       .names(kSourceNames).defaultText("0")
//
// Each record carries its first pin number, so a table whose records are out
// of order, overlap or leave a gap does not compile. Indices past the last
// record, and negative ones, answer false and leave the description as it
// was. A record writes all seven fields a module writes (unset ones as null
// or 0) and leaves the eighth, which no module writes, alone.
#pragma once

#include <cstdint>

#include "framework/abi/pin_description.h"

// What the member of a pin of each data type holds (see PinDescription).
// Types 2, 3 and 7 have none: no module describes them.
template <int32_t DataType>
struct PinMember {
  using type = void;
};
template <>
struct PinMember<PT_LIST> {
  using type = int16_t;  // the chosen item's value
};
template <>
struct PinMember<PT_TEXT> {
  using type = const char*;  // the host's text
};
template <>
struct PinMember<PT_BOOL> {
  using type = uint8_t;  // 0 or 1
};
template <>
struct PinMember<PT_SIGNAL> {
  using type = float*;  // the address of the pin's buffer
};
template <>
struct PinMember<PT_FLOAT> {
  using type = float;
};
template <>
struct PinMember<PT_INT> {
  using type = int32_t;
};

template <int32_t First, int32_t Count, int32_t DataType>
class PinRecord {
  static_assert(First >= 0, "pin numbers count from 0");
  static_assert(Count >= 1, "a record describes at least one pin");
  static_assert(DataType == PT_LIST || DataType == PT_TEXT || DataType == PT_BOOL ||
                    DataType == PT_SIGNAL || DataType == PT_FLOAT || DataType == PT_INT,
                "a pin's data type is one of PT_LIST, PT_TEXT, PT_BOOL, PT_SIGNAL, PT_FLOAT "
                "and PT_INT");

 public:
  static constexpr int32_t kFirst = First;
  static constexpr int32_t kCount = Count;
  static constexpr int32_t kDataType = DataType;
  // The type of this pin's member.
  using Member = typename PinMember<DataType>::type;

  // The member that holds the value, of the type the data type holds; never
  // set: the framework keeps the value.
  PinRecord& member(Member* variable) {
    static_assert(Count == 1, "a run names its members with members()");
    variable_ = variable;
    return *this;
  }
  // A run's members: element k for the run's pin k.
  template <int32_t N>
  PinRecord& members(Member (&variables)[N]) {
    static_assert(N == Count, "one member per pin of the run");
    variable_ = &variables[0];
    stride_ = sizeof(Member);
    return *this;
  }
  PinRecord& direction(int32_t direction) {
    direction_ = direction;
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
    desc->dataType = DataType;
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
  const char* name_ = nullptr;
  const char* const* names_ = nullptr;
  const char* defaultText_ = nullptr;
  const char* const* defaultTexts_ = nullptr;
  const char* listText_ = nullptr;
  int32_t flags_ = 0;
};

// One pin of the given data type.
template <int32_t Number, int32_t DataType>
using Pin = PinRecord<Number, 1, DataType>;
// Count alike pins from First.
template <int32_t First, int32_t Count, int32_t DataType>
using PinRun = PinRecord<First, Count, DataType>;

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
