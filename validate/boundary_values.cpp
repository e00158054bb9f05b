/*
 * Builds two sets of settings and walks a module instance through their cross product: list pins
 * in the outer loop, signal and float pins in the inner one. Both sets hold pointers into the pin
 * vector they were built from, and forEachBoundary matches pins by address, so that vector must
 * stay in place during the walk. Each pair is named as the check's stage before the callback runs
 * on it.
 */
#include "validate/boundary_values.h"

#include <algorithm>
#include <cstdio>

#include "validate/session.h"

namespace validate {
namespace {

bool isProbedList(const host::PinInfo& p) {
  return p.desc.dataType == PT_LIST && p.isInput() && p.audioIndex >= 0;
}
bool isProbedLevel(const host::PinInfo& p) {
  return (p.desc.dataType == PT_SIGNAL || p.desc.dataType == PT_FLOAT) && p.isInput() &&
         p.audioIndex >= 0;
}

// %g keeps the text short: 1000, where std::to_string would give 1000.000000.
std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// The values each input kind takes at its boundaries: signals live in
// [-1, 1] (ten volts), floats as far as the random checks take them.
std::vector<float> boundaryLevels(const host::PinInfo& p) {
  if (p.desc.dataType == PT_SIGNAL) return {0.0f, 1.0f, -1.0f};
  return {0.0f, 1.0f, -1.0f, 1000.0f, -1000.0f};
}

}  // namespace

std::string ListCombination::describe() const {
  std::string text;
  for (const auto& [pin, value] : values)
    text += (text.empty() ? "" : ", ") + pinLabel(*pin) + " = " + std::to_string(value);
  return text.empty() ? "no list inputs" : text;
}

std::string InputProbe::describe() const {
  std::string text;
  for (const auto& [pin, value] : values)
    text += (text.empty() ? "" : ", ") + pinLabel(*pin) + " = " + number(value);
  return text.empty() ? "every other input at its default" : text;
}

std::vector<ListCombination> listCombinations(const std::vector<host::PinInfo>& pins,
                                              size_t budget) {
  struct Axis {
    const host::PinInfo* pin;
    std::vector<int> values;
  };
  std::vector<Axis> axes;
  for (const host::PinInfo& p : pins)
    if (isProbedList(p)) axes.push_back({&p, listValues(p)});
  // Shortest lists first: once one does not fit the budget, no later one does, since it is at
  // least as long. Lists of equal length keep their pin order.
  std::stable_sort(axes.begin(), axes.end(),
                   [](const Axis& a, const Axis& b) { return a.values.size() < b.values.size(); });

  std::vector<Axis> full, inStep;
  size_t product = 1;
  for (Axis& a : axes) {
    // An empty list would bring the product to 0, and it has no front() to fall back on.
    if (a.values.empty()) continue;
    // With a budget of 12 and lists of 2, 3 and 4 items, the first two are crossed (6) and the
    // third, which would make 24, goes in step; its three steps then give 18 combinations.
    if (product * a.values.size() <= budget) {
      product *= a.values.size();
      full.push_back(std::move(a));
    } else {
      const int fallback = a.values.front();
      const int byDefault = host::defaultValue(*a.pin).bits;
      const bool known = std::find(a.values.begin(), a.values.end(), byDefault) != a.values.end();
      // If the pin's default is not among its items, the first item stands in for it.
      a.values = {known ? byDefault : fallback, a.values.front(), a.values.back()};
      inStep.push_back(std::move(a));
    }
  }
  // Without lists, product and steps are both 1, and the one empty combination still lets the
  // input probes run.
  const size_t steps = inStep.empty() ? 1 : 3;
  std::vector<ListCombination> out;
  for (size_t k = 0; k < product; ++k) {
    for (size_t step = 0; step < steps; ++step) {
      ListCombination c;
      // k is read as a mixed-radix number with one digit per list: for lists of 2 and 3 items, k =
      // 4 picks index 0 (4 % 2) and then index 2 (4 / 2 % 3).
      size_t rest = k;
      for (const Axis& a : full) {
        c.values.emplace_back(a.pin, a.values[rest % a.values.size()]);
        rest /= a.values.size();
      }
      for (const Axis& a : inStep) c.values.emplace_back(a.pin, a.values[step]);
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<InputProbe> inputProbes(const std::vector<host::PinInfo>& pins) {
  std::vector<const host::PinInfo*> levels;
  for (const host::PinInfo& p : pins)
    if (isProbedLevel(p)) levels.push_back(&p);
  std::vector<InputProbe> out(1);  // every input at its default
  for (const host::PinInfo* p : levels)
    for (float v : boundaryLevels(*p)) out.push_back(InputProbe{{{p, v}}});
  // With a single input this would repeat its own probes. One signal and one float give 1 + 3 + 5
  // + 3 = 12 probes.
  if (levels.size() > 1) {
    for (float v : {0.0f, 1.0f, -1.0f}) {
      InputProbe all;
      for (const host::PinInfo* p : levels) all.values.emplace_back(p, v);
      out.push_back(std::move(all));
    }
  }
  return out;
}

void forEachBoundary(CheckContext& ctx, host::AudioInstance& inst, size_t budget,
                     const std::function<bool(const std::string& where)>& probe) {
  const std::vector<ListCombination> combinations = listCombinations(inst.pins(), budget);
  const std::vector<InputProbe> probes = inputProbes(inst.pins());
  std::vector<std::pair<const host::PinInfo*, host::PinValue>> defaults;
  for (const host::PinInfo& p : inst.pins())
    if (isProbedLevel(p)) defaults.emplace_back(&p, host::defaultValue(p));
  for (const ListCombination& c : combinations) {
    for (const auto& [pin, value] : c.values) {
      host::PinValue v;
      v.bits = value;
      inst.changeValue(pin->descriptionIndex, v);
    }
    for (const InputProbe& inputs : probes) {
      // Each probe writes all the level inputs, so what the previous probe changed goes back to
      // its default.
      for (const auto& [pin, value] : defaults) {
        host::PinValue v = value;
        for (const auto& [probed, level] : inputs.values)
          if (probed == pin) v.setReal(level);
        inst.changeValue(pin->descriptionIndex, v);
      }
      const std::string where = "with " + c.describe() + "; " + inputs.describe();
      ctx.stage("boundary values " + where);
      if (!probe(where)) return;
      trimCalls(inst);
    }
  }
}

}  // namespace validate
