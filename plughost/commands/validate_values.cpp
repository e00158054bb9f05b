/*
 * Supplies the validate command with two readers for the patch format: one turns JSON text into a
 * value for a given pin, the other lists the pins that one module sets in a patch file, with each
 * value dumped back to JSON text. Both report failure by throwing.
 */
#include "plughost/commands/validate_values.h"

#include <stdexcept>

#include "plughost/patch/patch.h"
#include "plughost/patch/pin_values.h"

namespace plughost {
namespace {

// The reason alone: validate names the value it came from.
host::PinValue parse(const host::PinInfo& pin, const std::string& json) {
  const std::string path = "--set";
  try {
    return pinValueFromJson(pin, Json::parse(json), "", path);
  } catch (const PatchError& e) {
    const std::string why = e.what();
    // Only a leading "--set: " is cut, so "--set: too big" is thrown as "too big"; other messages
    // pass whole.
    throw std::runtime_error(why.rfind(path + ": ", 0) == 0 ? why.substr(path.size() + 2) : why);
  }
}

std::vector<std::pair<std::string, std::string>> modulePins(const std::string& file,
                                                            const std::string& module) {
  const Patch patch = readPatchFile(file);
  std::string names;
  for (const PatchModule& m : patch.modules) {
    if (m.name == module) {
      std::vector<std::pair<std::string, std::string>> pins;
      for (const PinSetting& p : m.pins) pins.emplace_back(p.pin, p.value.dump());
      return pins;
    }
    names += (names.empty() ? "" : ", ") + ("\"" + m.name + "\"");
  }
  throw std::runtime_error(file + " has no module \"" + module + "\" (its modules: " + names + ")");
}

}  // namespace

validate::PatchValues validatePatchValues() { return {&parse, &modulePins}; }

}  // namespace plughost
