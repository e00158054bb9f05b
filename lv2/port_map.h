// How a module's pins become LV2 ports. The bundle writer and the plug-in
// both build their port list here, so the Turtle and the running plug-in
// cannot disagree about a port's index or meaning.
#pragma once

#include <string>
#include <vector>

#include "host/pins.h"

namespace lv2wrap {

enum class PortKind {
  AudioIn,      // a signal input's samples
  SignalValue,  // the volts an unwired signal input holds, added to its samples
  AudioOut,     // a signal output
  Setting,      // a list, bool, int or float input
  Gain,         // one cell of a matrix text input
  Time,         // the host's transport (time:Position)
};

struct ScalePoint {
  std::string label;
  int value = 0;
};

struct Port {
  PortKind kind = PortKind::Setting;
  std::string symbol, name;
  int pin = -1;  // description index; -1 for the transport port
  int audioIndex = -1;
  int32_t dataType = -1;
  float defaultValue = 0.0f, minimum = 0.0f, maximum = 1.0f;
  bool integer = false, toggled = false, enumeration = false;
  std::vector<ScalePoint> points;
  int source = -1, target = -1;  // Gain: from 0
};

// A pin left without a port, and why.
struct Unmapped {
  std::string pin, why;
};

struct BundleOptions {
  // A text input that takes matrix text: it gets one gain port per source
  // and target instead.
  std::string matrixPin;
  // The module asks for the host's time: it gets a time:Position port.
  bool transport = false;
};

struct PortMap {
  std::vector<Port> ports;
  std::vector<Unmapped> unmapped;
  int timePort = -1;
  int matrixPin = -1;  // description index of the matrix text input, or -1
};

// Volts of a signal value: what the editor shows for an unwired input.
constexpr float kSignalVolts = 10.0f;
constexpr int kMatrixSize = 16;
// The editor's built-in limits for a cell, in its units (percent of unity).
constexpr float kGainMinimum = -100.0f, kGainMaximum = 100.0f;
// Ranges stated for pin types whose descriptions give none.
constexpr float kSignalVoltsMinimum = -10.0f, kSignalVoltsMaximum = 10.0f;
constexpr float kFloatMinimum = -1.0e6f, kFloatMaximum = 1.0e6f;
constexpr float kIntMinimum = -16777216.0f, kIntMaximum = 16777216.0f;  // exact in a float

PortMap mapPorts(const std::vector<host::PinInfo>& pins, const BundleOptions& options);

// A port symbol from a pin name: lower case letters, digits and '_',
// starting with a letter, unique among `taken` (which it joins).
std::string portSymbol(const std::string& name, std::vector<std::string>& taken);

}  // namespace lv2wrap
