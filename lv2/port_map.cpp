/*
 * Turns a module's pin list into LV2 ports, each with a symbol, a range and a default. mapPorts()
 * walks the pins in order, and a port's place in the resulting list is its LV2 index, so a change
 * of order here changes the indices hosts connect by. One pin may give no port, one, two (a signal
 * input) or a whole grid of gains (the matrix text input). Pins without a port are listed with a
 * reason.
 */
#include "lv2/port_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "framework/abi/pin_description.h"

namespace lv2wrap {

// Runs of other characters become one underscore, and none is left at either end: "Osc 1 (Fine)"
// gives "osc_1_fine". A name starting with a digit gets a prefix, so "2nd" gives "pin_2nd".
std::string portSymbol(const std::string& name, std::vector<std::string>& taken) {
  std::string s;
  for (unsigned char c : name) {
    if (std::isalnum(c)) s += static_cast<char>(std::tolower(c));
    else if (!s.empty() && s.back() != '_') s += '_';
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) s = "pin_" + s;
  std::string unique = s;
  // Each candidate is checked again, as a suffixed name may itself be taken: "A", "A 2", "A" give
  // a, a_2, a_3.
  for (int n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
    unique = s + "_" + std::to_string(n);
  taken.push_back(unique);
  return unique;
}

namespace {

void mapList(const host::PinInfo& pin, Port& port) {
  const host::ListText list = host::parseListText(pin.listText);
  port.integer = true;
  port.defaultValue = static_cast<float>(host::defaultValue(pin).bits);
  if (list.isRange) {
    // The list text may name the higher end first, and the clamp in the runner needs minimum <=
    // maximum.
    port.minimum = static_cast<float>(std::min(list.rangeLow, list.rangeHigh));
    port.maximum = static_cast<float>(std::max(list.rangeLow, list.rangeHigh));
    return;
  }
  port.enumeration = true;
  for (const host::ListItem& item : list.items) {
    // A value listed twice gets the first label: a host shows one per value.
    const bool seen = std::any_of(port.points.begin(), port.points.end(),
                                  [&](const ScalePoint& p) { return p.value == item.value; });
    if (!seen) port.points.push_back({item.label, item.value});
  }
  // With nothing to choose from, the range closes on the default, which also keeps minmax_element
  // from returning an end iterator to dereference.
  if (port.points.empty()) {
    port.minimum = port.maximum = port.defaultValue;
    return;
  }
  // Items need not be sorted: 4, 1, 7 gives the range 1 to 7. Values between the points, such as
  // 3, still lie inside it.
  auto [low, high] = std::minmax_element(
      port.points.begin(), port.points.end(),
      [](const ScalePoint& a, const ScalePoint& b) { return a.value < b.value; });
  port.minimum = static_cast<float>(low->value);
  port.maximum = static_cast<float>(high->value);
}

}  // namespace

PortMap mapPorts(const std::vector<host::PinInfo>& pins, const BundleOptions& options) {
  PortMap map;
  std::vector<std::string> taken;
  // Takes the port by value, so the caller can alter its own and add it again, as signal inputs
  // do.
  auto add = [&](Port port, const std::string& symbolFrom) {
    port.symbol = portSymbol(symbolFrom, taken);
    map.ports.push_back(std::move(port));
  };
  for (const host::PinInfo& pin : pins) {
    Port port;
    port.pin = pin.descriptionIndex;
    port.audioIndex = pin.audioIndex;
    port.dataType = pin.desc.dataType;
    port.name = pin.name;
    if (pin.audioIndex < 0) {
      map.unmapped.push_back(
          {pin.name, "a setting of the panel only; the plug-in runs the audio part"});
      continue;
    }
    const bool input = pin.isInput();
    switch (pin.desc.dataType) {
      case PT_SIGNAL:
        if (!input) {
          port.kind = PortKind::AudioOut;
          add(port, pin.name);
          break;
        }
        port.kind = PortKind::AudioIn;
        add(port, pin.name);
        // The second port of the pair keeps pin and audioIndex, by which the runner joins the two.
        // strtod gives 0 for a default text that does not start with a number.
        port.kind = PortKind::SignalValue;
        port.name = pin.name + " unwired (V)";
        port.defaultValue = pin.defaultText.empty()
                                ? 0.0f
                                : static_cast<float>(std::strtod(pin.defaultText.c_str(), nullptr));
        port.minimum = kSignalVoltsMinimum;
        port.maximum = kSignalVoltsMaximum;
        add(port, pin.name + " value");
        break;
      case PT_LIST:
      case PT_BOOL:
      case PT_INT:
      case PT_FLOAT:
        if (!input) {
          map.unmapped.push_back({pin.name, "an output value; only signal outputs become ports"});
          break;
        }
        port.kind = PortKind::Setting;
        if (pin.desc.dataType == PT_LIST) {
          mapList(pin, port);
        } else if (pin.desc.dataType == PT_BOOL) {
          // The range stays at Port's own 0 to 1.
          port.toggled = true;
          port.defaultValue = host::defaultValue(pin).bits != 0 ? 1.0f : 0.0f;
        } else if (pin.desc.dataType == PT_INT) {
          port.integer = true;
          port.minimum = kIntMinimum;
          port.maximum = kIntMaximum;
          port.defaultValue = static_cast<float>(host::defaultValue(pin).bits);
        } else {
          port.minimum = kFloatMinimum;
          port.maximum = kFloatMaximum;
          port.defaultValue = host::defaultValue(pin).real();
        }
        add(port, pin.name);
        break;
      case PT_TEXT:
        // Only the first text input of that name becomes the matrix; others are listed as
        // unmapped.
        if (input && !options.matrixPin.empty() && pin.name == options.matrixPin &&
            map.matrixPin < 0) {
          map.matrixPin = pin.descriptionIndex;
          // Ports run by source, then target: source 3 to target 5 is s = 2, t = 4, so 2 * 16 + 4
          // = 36 places after the first gain.
          for (int s = 0; s < kMatrixSize; ++s)
            for (int t = 0; t < kMatrixSize; ++t) {
              Port gain;
              gain.kind = PortKind::Gain;
              gain.pin = pin.descriptionIndex;
              gain.audioIndex = pin.audioIndex;
              gain.dataType = PT_TEXT;
              gain.source = s;
              gain.target = t;
              gain.name = "Source " + std::to_string(s + 1) + " to Target " + std::to_string(t + 1);
              gain.minimum = kGainMinimum;
              gain.maximum = kGainMaximum;
              add(gain, "gain " + std::to_string(s + 1) + " " + std::to_string(t + 1));
            }
          break;
        }
        map.unmapped.push_back({pin.name, "a text; no plain LV2 port carries text"});
        break;
      default:
        map.unmapped.push_back({pin.name, "a data type without a value the host knows"});
        break;
    }
  }
  if (!options.transport) return map;
  Port time;
  time.kind = PortKind::Time;
  time.name = "Transport";
  // The size before the push is the index the port will get. Coming last, it leaves the other
  // ports' indices the same with or without transport.
  map.timePort = static_cast<int>(map.ports.size());
  add(time, "transport");
  return map;
}

}  // namespace lv2wrap
