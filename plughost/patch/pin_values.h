// Pin values as a patch writes them and as the host keeps them: list pins by
// label ("Waveform": "Pulse") or item value, signal inputs in volts (the
// sample value is a tenth, as the modules' default texts count), the other
// types as plain JSON numbers, booleans and texts.
#pragma once

#include <string>

#include "host/pins.h"
#include "plughost/patch/patch.h"

namespace plughost {

// Throws PatchError naming the pin and what it takes.
host::PinValue pinValueFromJson(const host::PinInfo& pin, const Json& value,
                                const std::string& file, const std::string& path);

// The form a saved patch holds; reads back to the same value.
Json pinValueToJson(const host::PinInfo& pin, const host::PinValue& value);

// What a pin takes, for messages and `plughost info`.
std::string listChoices(const host::ListText& list);

}  // namespace plughost
