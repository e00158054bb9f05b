// A patch as its file gives it: libraries, placed modules with pin values,
// wires, transport, timed actions and outputs. Reading checks the form of
// the file only; names are matched against the modules' pin lists when the
// graph is built. Every part remembers its JSON path for error messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool/exit_status.h"

namespace plughost {

using Json = nlohmann::ordered_json;

// A fault in a patch: "FILE: at PATH: what was expected". A value given on
// the command line has the option as its path ("--set osc.Pitch=x") and is
// named by it alone.
struct PatchError : tool::ToolError {
  PatchError(const std::string& file, const std::string& path, const std::string& message,
             tool::ExitStatus status = tool::ExitStatus::PatchInvalid)
      : tool::ToolError(status,
                        path.rfind("--", 0) == 0
                            ? path + ": " + message
                            : file + ": at " + (path.empty() ? "/" : path) + ": " + message) {}
};

// A JSON pointer one step further down.
std::string childPath(const std::string& path, const std::string& key);
std::string childPath(const std::string& path, size_t index);

// A moment or a span: seconds, elapsed beats (at the tempo in force, playing
// or not) or samples.
struct PatchTime {
  enum class Unit { Seconds, Beats, Samples };
  Unit unit = Unit::Seconds;
  double amount = 0.0;
  std::string path;
};

// "module.pin": the module name, then the pin name after the first dot.
struct PinRef {
  std::string module, pin;
  std::string path;
  std::string text() const { return module + "." + pin; }
};

struct PinSetting {
  std::string pin;
  Json value;
  std::string path;
};

struct PatchModule {
  std::string name, library;
  std::vector<PinSetting> pins;
  // True in saved patches: every pin value is given, and the panel opens as
  // for a saved patch instead of writing its built-in settings.
  bool initialised = false;
  std::optional<std::pair<int, int>> panelSize;  // width, height
  bool panelFit = false;                         // "panelSize": "fit": the size of the whole grid
  std::string path;
};

struct PatchWire {
  PinRef from, to;
  std::string path;
};

struct TransportChange {
  PatchTime at;
  std::optional<double> tempo;
  std::optional<double> position;  // beats: a jump
  std::optional<bool> playing;
  std::string path;
};

struct PatchTransport {
  double sampleRate = 44100.0;
  int blockSize = 512;
  double tempo = 120.0;
  bool playing = true;
  double position = 0.0;  // beats, at the first sample
  PatchTime length{PatchTime::Unit::Seconds, 2.0, "/transport/length"};
  std::vector<TransportChange> changes;
};

// Where a mouse action lands: a pixel, or the middle of a grid cell counted
// from 1 as the mixer's pins are ("Source 1" is the first row).
struct MousePoint {
  std::optional<int> x, y;
  std::optional<int> source, target;
  std::string path;
};

struct PatchAction {
  enum class Kind { Drag, DoubleClick, Set };
  Kind kind = Kind::Set;
  PatchTime at;
  std::string module;
  MousePoint point;
  int pixels = 0;                    // drag: upwards is positive
  int keys = 0;                      // Windows mouse key-state bits
  std::vector<PinSetting> settings;  // set
  std::string path;
};

struct PatchWav {
  std::string file;
  std::vector<PinRef> signals;  // one channel each
  int bits = 32;                // 32: float; 16 and 24: integer PCM
  std::string path;
};

struct PatchPlot {
  std::string file;
  std::vector<PinRef> signals;
  std::optional<PatchTime> from, to;  // default: the whole render
  int width = 1200, height = 0;       // height 0: by the number of signals
  std::string path;
};

struct PatchPanelPicture {
  std::string module, file;
  std::optional<int> scale;  // pixels per panel pixel; default: see kDefaultPanelScale
  std::string path;
};

// Pictures of panels the user did not size are enlarged this much, to be
// read on a screen; a panel given a size is shown at it.
constexpr int kDefaultPanelScale = 2;
constexpr int kMaxPanelScale = 8;

struct Patch {
  Json source;            // the document as read, for --save-patch
  std::string file;       // as named on the command line
  std::string directory;  // where relative library paths start
  std::vector<std::pair<std::string, std::string>> libraries;  // alias, plug-in name or path
  std::vector<PatchModule> modules;
  std::vector<PatchWire> wires;
  PatchTransport transport;
  std::vector<PatchAction> actions;
  std::vector<PatchWav> wavs;
  std::vector<PatchPlot> plots;
  // Absent: every panel is painted, into "<module>-panel.png".
  std::optional<std::vector<PatchPanelPicture>> panels;
};

// A patch is a few kilobytes; a larger file than this is refused unread.
constexpr uintmax_t kLargestPatchFile = uintmax_t{64} << 20;

// Reads and checks the form of a patch file. Throws PatchError (exit status
// PatchUnreadable for a missing file, one that is not a regular file or is
// larger than kLargestPatchFile, or malformed JSON; PatchInvalid else).
Patch readPatchFile(const std::string& file);
Patch parsePatch(const std::string& text, const std::string& file, const std::string& directory);

// What the render command line changes in a patch, each value written as
// in a patch file (JSON; a --set value that is not JSON is a text).
struct PatchOverrides {
  std::optional<std::string> sampleRate, blockSize, length;
  std::vector<std::string> sets;  // "module.pin=value"
};

// Checks each override as the patch's own value is checked and puts it in
// place of that value, in the document too, so that a saved patch holds it.
// Throws PatchError.
void applyOverrides(Patch& patch, const PatchOverrides& overrides);

// Output file names in a patch stay inside the output folder on every
// system (see file_names.h). Throws PatchError.
void checkOutputName(const std::string& file, const std::string& name, const std::string& path);

}  // namespace plughost
