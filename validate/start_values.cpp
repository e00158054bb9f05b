/*
 * Carries pin start values from the command line to typed values in two stages. The first flattens
 * patch values and then --set values into "NAME=VALUE" strings; the second splits these, looks
 * each name up on a probe instance and has the program's parser convert the text. Both use the one
 * set of readers, which must be stored beforehand in the process that runs the stage.
 */
#include "validate/start_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "host/audio_instance.h"

namespace validate {
namespace {
PatchValues readers;
}  // namespace

void usePatchValues(const PatchValues& given) { readers = given; }

const PatchValues& patchValues() { return readers; }

std::vector<std::string> startValueArguments(const Options& o) {
  std::vector<std::string> out;
  if (!o.patchFile.empty()) {
    // Tested only when a patch is named, so --set alone gets through this stage without a patch
    // reader.
    if (readers.modulePins == nullptr)
      throw std::runtime_error("--patch: this program reads no patches");
    for (const auto& [pin, json] : readers.modulePins(o.patchFile, o.patchModule))
      out.push_back(pin + "=" + json);
  }
  for (const std::string& s : o.setValues) {
    // An empty string stops at the first test, so front() is never called on it.
    if (s.find('=') == std::string::npos || s.front() == '=')
      throw std::runtime_error("--set takes PIN=VALUE, not " + s);
    out.push_back(s);
  }
  return out;
}

std::vector<std::pair<std::string, host::PinValue>> readStartValues(
    const host::PluginLibrary& lib, const std::vector<std::string>& arguments) {
  if (readers.parse == nullptr) throw std::runtime_error("--set: this program reads no pin values");
  const host::AudioInstance probe(lib);  // the pins, as an instance describes them
  std::vector<std::pair<std::string, host::PinValue>> values;
  for (const std::string& a : arguments) {
    // Splits at the first '=', so the value may hold more of them: "a=b=c" gives name "a" and text
    // "b=c".
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq),
                      text = eq == std::string::npos ? "" : a.substr(eq + 1);
    const host::PinInfo* pin = probe.pinByName(name);
    if (pin == nullptr) {
      std::string names;
      for (const host::PinInfo& p : probe.pins())
        if (p.isInput()) names += (names.empty() ? "" : ", ") + ("\"" + p.name + "\"");
      throw std::runtime_error("--set " + a + ": the module has no input \"" + name +
                               "\" (its inputs: " + names + ")");
    }
    if (!pin->isInput()) throw std::runtime_error("--set " + a + ": \"" + name + "\" is an output");
    // With exceptions off, malformed JSON comes back as a discarded value, which selects the text
    // route below.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // For a text pin, 5 becomes "5" in quotes, while an already quoted string passes unchanged;
    // for other pins 5 stays a number.
    const bool asText =
        parsed.is_discarded() || (pin->desc.dataType == PT_TEXT && !parsed.is_string());
    const std::string json = asText ? nlohmann::json(text).dump() : text;
    try {
      host::PinValue v = readers.parse(*pin, json);
      // The later one wins.
      values.erase(std::remove_if(values.begin(), values.end(),
                                  [&](const auto& given) { return given.first == name; }),
                   values.end());
      // Appending after the erase orders pins by their last mention: A=1, B=2, A=3 yields B=2,
      // A=3.
      values.emplace_back(name, std::move(v));
    } catch (const std::exception& e) {
      throw std::runtime_error("--set " + a + ": " + e.what());
    }
  }
  return values;
}

}  // namespace validate
