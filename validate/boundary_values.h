// The corners of a module's input space, which random values never hit:
// every list item in combination with the others, and each signal and float
// input at 0, at its default, at plus and minus one and at the ends of its
// range, alone and all at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/audio_instance.h"
#include "validate/check.h"

namespace validate {

// One setting of every list input: a value per list pin.
struct ListCombination {
  std::vector<std::pair<const host::PinInfo*, int>> values;
  std::string describe() const;
};

// The list values to combine: the product of every item of the smallest
// lists while it stays within `budget` combinations; each larger list takes
// its default, first and last item, in step with the other large ones.
std::vector<ListCombination> listCombinations(const std::vector<host::PinInfo>& pins,
                                              size_t budget);

// One probe of the signal and float inputs: a value per input (the others
// stay at their defaults).
struct InputProbe {
  std::vector<std::pair<const host::PinInfo*, float>> values;
  std::string describe() const;
};

// All at their defaults; each input alone at each boundary value; all of them
// at one boundary value at once.
std::vector<InputProbe> inputProbes(const std::vector<host::PinInfo>& pins);

// Runs `probe(where)` for every list combination and input probe on an open
// instance, setting the values as a host does (the value, then its event).
// Stops early when probe returns false.
void forEachBoundary(CheckContext& ctx, host::AudioInstance& inst, size_t budget,
                     const std::function<bool(const std::string& where)>& probe);

}  // namespace validate
