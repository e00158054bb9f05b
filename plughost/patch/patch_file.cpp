// Reading a patch file: JSON syntax first (the place given as line and
// column), then the form of every part (the place given as a JSON path).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host/plugin_lookup.h"
#include "plughost/patch/file_names.h"
#include "plughost/patch/patch.h"
#include "plughost/patch/suggestion.h"
#include "plughost/patch/transport_timeline.h"

namespace plughost {

// Appends the key as one JSON Pointer segment. The escapes keep a key that holds a slash from
// looking like two levels: "a/b" under "/modules/0/pins" gives "/modules/0/pins/a~1b". An empty
// path stands for the whole document, so childPath("", "wires") is "/wires".
std::string childPath(const std::string& path, const std::string& key) {
  std::string escaped;
  for (char c : key) {
    // Each character is looked at once, so the "~" written for an escaped slash is not escaped a
    // second time.
    if (c == '~') escaped += "~0";
    else if (c == '/') escaped += "~1";
    else escaped += c;
  }
  return path + "/" + escaped;
}

// Array elements count from 0, so the second wire is "/wires/1". Digits need no escaping.
std::string childPath(const std::string& path, size_t index) {
  return path + "/" + std::to_string(index);
}

// Throws when fileNameFault gives a reason; an empty reason means the name is accepted. It takes
// the file name itself because it lies outside Reader, and readOutputs runs it on each output name
// before checkExtension.
void checkOutputName(const std::string& file, const std::string& name, const std::string& path) {
  const std::string fault = fileNameFault(name, true);
  if (!fault.empty())
    throw PatchError(
        file, path,
        "expected a file name inside the output folder, got " + quotedName(name) + ": " + fault);
}

namespace {

// The one wording for an unknown module, shared by pinRef, readActions and readOutputs. The set is
// copied because didYouMean takes its candidates as a vector.
std::string noModule(const std::string& name, const std::set<std::string>& modules) {
  return "no module named \"" + name + "\" in /modules" +
         didYouMean(name, std::vector<std::string>(modules.begin(), modules.end()));
}

// Checks single JSON values and turns them into C++ values, or throws PatchError. It holds only
// the file name, so its methods can be called in any order. A path serves just to name the place,
// which is why applyOverrides can pass an option such as "--block-size 256" instead.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // Being noreturn, it lets the checks below use a value straight after the test, with no else
  // branch and no dummy return.
  [[noreturn]] void fail(const std::string& path, const std::string& message) const {
    throw PatchError(file_, path, message);
  }

  // Every key of `object` must be one of `known`; "comment" is always allowed.
  void checkKeys(const Json& object, const std::string& path,
                 std::initializer_list<const char*> known) const {
    // key() on an iterator is only allowed for JSON objects, so the caller must have checked the
    // type first, as object() does.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (it.key() == "comment") continue;
      bool found = false;
      std::string list;
      for (const char* k : known) {
        if (it.key() == k) found = true;
        list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
      }
      // The first unknown key ends the reading. With a close match the full list moves into
      // parentheses, so that the suggestion stands first.
      if (!found) {
        const std::string hint =
            didYouMean(it.key(), std::vector<std::string>(known.begin(), known.end()));
        fail(childPath(path, it.key()),
             "unknown key" + hint +
                 (hint.empty() ? "; expected one of " + list : " (expected one of " + list + ")"));
      }
    }
  }

  const Json& object(const Json& j, const std::string& path) const {
    if (!j.is_object()) fail(path, "expected an object, got " + describe(j));
    return j;
  }
  const Json& array(const Json& j, const std::string& path) const {
    if (!j.is_array()) fail(path, "expected an array, got " + describe(j));
    return j;
  }
  std::string text(const Json& j, const std::string& path) const {
    if (!j.is_string()) fail(path, "expected a text, got " + describe(j));
    return j.get<std::string>();
  }
  bool boolean(const Json& j, const std::string& path) const {
    if (!j.is_boolean()) fail(path, "expected true or false, got " + describe(j));
    return j.get<bool>();
  }
  // Both limits are inclusive. The isfinite test is needed as well as the range, because
  // comparisons with NaN are false and would let it through.
  double number(const Json& j, const std::string& path, double low, double high) const {
    if (!j.is_number()) fail(path, "expected a number, got " + describe(j));
    const double v = j.get<double>();
    if (!std::isfinite(v) || v < low || v > high)
      fail(path, "expected a number from " + show(low) + " to " + show(high) + ", got " + show(v));
    return v;
  }
  // Both limits are inclusive and fit an int, so the casts at the end cannot overflow. With limits
  // 1 to 8192, 64.0 gives 64, 1e9 fails on the range, and 0.5 falls through to the "whole number"
  // message.
  int integer(const Json& j, const std::string& path, int low, int high) const {
    // Written with a fraction or an exponent (64.0, 1e9), a whole number is
    // still one: held to the range, not called a fraction.
    if (j.is_number_float() && std::isfinite(j.get<double>()) &&
        j.get<double>() == std::floor(j.get<double>())) {
      const double v = j.get<double>();
      if (v < low || v > high)
        fail(path, "expected a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", got " + show(v));
      return static_cast<int>(v);
    }
    // nlohmann counts unsigned numbers as integers too, so this lets both kinds through.
    if (!j.is_number_integer()) fail(path, "expected a whole number, got " + describe(j));
    // Above INT64_MAX the reader keeps the number unsigned.
    const bool inRange =
        !(j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(high)) &&
        j.get<int64_t>() >= low && j.get<int64_t>() <= high;
    // The unsigned test has to come before the signed ones: 18446744073709551615 read as int64_t
    // would be -1, which a range such as -100000 to 100000 would accept. The cast of `high` needs
    // it to be zero or more.
    if (!inRange)
      fail(path, "expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", got " + j.dump());
    return static_cast<int>(j.get<int64_t>());
  }
  // The failure names the path of the enclosing object, since the missing key has no place of its
  // own. The result refers into `object`, which must outlive its use.
  const Json& required(const Json& object, const char* key, const std::string& path) const {
    auto it = object.find(key);
    if (it == object.end()) fail(path, std::string("missing key \"") + key + "\"");
    return *it;
  }

  // A time is a bare number, meaning seconds, or an object with one unit. For seconds the unit
  // field is left as PatchTime sets it; only beats and samples change it. Nothing is converted
  // here: {"beats": 16} is kept as 16 beats.
  PatchTime time(const Json& j, const std::string& path) const {
    PatchTime t;
    t.path = path;
    if (j.is_number()) {
      t.amount = number(j, path, 0.0, 1e7);
      return t;
    }
    object(j, path);
    checkKeys(j, path, {"seconds", "beats", "samples"});
    // The size counts every key, so two units together, or a "comment" beside a unit, are refused
    // even though checkKeys lets them pass.
    if (j.size() != 1)
      fail(path,
           "expected a number of seconds, or one of {\"seconds\": s}, {\"beats\": b}, "
           "{\"samples\": n}");
    if (j.contains("seconds")) t.amount = number(j["seconds"], childPath(path, "seconds"), 0, 1e7);
    if (j.contains("beats")) {
      t.unit = PatchTime::Unit::Beats;
      t.amount = number(j["beats"], childPath(path, "beats"), 0, 1e9);
    }
    if (j.contains("samples")) {
      t.unit = PatchTime::Unit::Samples;
      // integer() returns an int, so a sample count is whole and ends at INT32_MAX.
      t.amount = integer(j["samples"], childPath(path, "samples"), 0, INT32_MAX);
    }
    return t;
  }

  // A WAV file's header holds a whole number of samples per second.
  double sampleRate(const Json& j, const std::string& path) const {
    // The value stays a double but must be whole: 44100 and 4.8e4 pass, 44100.5 does not.
    const double v = number(j, path, 1000, 768000);
    if (v != std::floor(v))
      fail(path, "expected a whole number of samples per second, got " + show(v));
    return v;
  }

  // The render's length: its limits are the timeline's (one sample to an
  // hour), said as such rather than as the limits of any time.
  PatchTime length(const Json& j, const std::string& path) const {
    // Points at the number of seconds in either form, bare or {"seconds": s}, and is null for the
    // rest. Lengths in beats or samples therefore get only the limits of time().
    const Json* seconds = j.is_number()                                             ? &j
                          : j.is_object() && j.contains("seconds") && j.size() == 1 ? &j["seconds"]
                                                                                    : nullptr;
    // A value that is no number is left to time(), which reports its type. Zero has to be refused
    // here, because time() accepts it.
    if (seconds != nullptr && seconds->is_number()) {
      const double v = seconds->get<double>();
      // Comparing the address with &j tells which form was written, so the message points at the
      // number itself.
      if (!std::isfinite(v) || v <= 0 || v > TransportTimeline::kMaxSeconds)
        fail(seconds == &j ? path : childPath(path, "seconds"),
             "expected a length from one sample to " + show(TransportTimeline::kMaxSeconds) +
                 " seconds, got " + show(v));
    }
    return time(j, path);
  }

  // Splits at the first dot. Module names hold no dot, which readModules makes sure of, so any
  // later dot belongs to the pin: "osc.out.left" is module "osc", pin "out.left". Only the module
  // is looked up; whether it has such a pin is not checked here.
  PinRef pinRef(const Json& j, const std::string& path,
                const std::set<std::string>& modules) const {
    const std::string s = text(j, path);
    const size_t dot = s.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == s.size())
      fail(path, "expected \"module.pin\", got \"" + s + "\"");
    PinRef r{s.substr(0, dot), s.substr(dot + 1), path};
    if (!modules.count(r.module)) fail(path, noModule(r.module, modules));
    return r;
  }

  // Keeps each value as JSON, with its own path for later messages. Neither the pin names nor the
  // types of the values are checked at this point.
  std::vector<PinSetting> settings(const Json& j, const std::string& path) const {
    std::vector<PinSetting> out;
    object(j, path);
    for (auto it = j.begin(); it != j.end(); ++it)
      out.push_back({it.key(), it.value(), childPath(path, it.key())});
    return out;
  }

  // Names a value in an error message. Objects and arrays are given by kind only, so a large one
  // does not flood the message; texts and numbers are shown as JSON writes them.
  static std::string describe(const Json& j) {
    switch (j.type()) {
      case Json::value_t::null: return "null";
      case Json::value_t::object: return "an object";
      case Json::value_t::array: return "an array";
      case Json::value_t::string: return "the text " + j.dump();
      case Json::value_t::boolean: return j.get<bool>() ? "true" : "false";
      default: return j.dump();
    }
  }
  // A stream's default format has six significant digits: 768000 stays "768000", while 1e7 shows
  // as "1e+07".
  static std::string show(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// Must run before readModules, which looks up each module's "library" among these names. Every key
// is such a name, so there is no list of known keys to check against.
void readLibraries(const Reader& r, const Json& j, Patch& patch) {
  r.object(j, "/libraries");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string path = childPath("/libraries", it.key());
    const std::string where = r.text(it.value(), path);
    if (where.empty()) r.fail(path, "expected a plug-in name or a library file, got \"\"");
    patch.libraries.emplace_back(it.key(), where);
  }
}

// Fills patch.modules in the order of the file, one entry for each element. applyOverrides relies
// on this: patch.modules[k] and patch.source["modules"][k] must be the same module.
void readModules(const Reader& r, const Json& j, Patch& patch) {
  r.array(j, "/modules");
  std::set<std::string> names;
  for (size_t k = 0; k < j.size(); ++k) {
    const std::string path = childPath("/modules", k);
    const Json& m = r.object(j[k], path);
    r.checkKeys(m, path, {"name", "library", "pins", "initialised", "panelSize"});
    PatchModule given;
    given.path = path;
    given.name = r.text(r.required(m, "name", path), childPath(path, "name"));
    // The name becomes part of a file name: "<module>-panel.png".
    std::string fault = fileNameFault(given.name, false);
    // pinRef depends on this rule, since it takes the first dot as the end of the module's name. A
    // fault already found in the file name is reported first.
    if (fault.empty() && given.name.find('.') != std::string::npos)
      fault = "a \".\" (it ends the module's part of \"module.pin\")";
    if (!fault.empty())
      r.fail(childPath(path, "name"),
             "expected a module name without \".\" that can be part of a file name, got " +
                 quotedName(given.name) + ": " + fault);
    // Wires, actions, outputs and --set find a module by name alone, so two modules of one name
    // could not be told apart.
    if (!names.insert(given.name).second)
      r.fail(childPath(path, "name"), "another module is already named \"" + given.name + "\"");
    given.library = r.text(r.required(m, "library", path), childPath(path, "library"));
    // The loop runs to the end even after a match, because the names it gathers are the candidates
    // for the suggestion.
    bool known = false;
    std::vector<std::string> aliases;
    for (const auto& lib : patch.libraries) {
      known = known || lib.first == given.library;
      aliases.push_back(lib.first);
    }
    if (!known)
      r.fail(childPath(path, "library"), "no library \"" + given.library + "\" in /libraries" +
                                             didYouMean(given.library, aliases));
    if (m.contains("pins")) given.pins = r.settings(m["pins"], childPath(path, "pins"));
    if (m.contains("initialised"))
      given.initialised = r.boolean(m["initialised"], childPath(path, "initialised"));
    if (m.contains("panelSize")) {
      const std::string p = childPath(path, "panelSize");
      const Json& size = m["panelSize"];
      // Comparing JSON of another type with a text is simply false, so an array goes on to the
      // other branch.
      if (size == "fit") {
        given.panelFit = true;
      } else {
        if (!size.is_array() || size.size() != 2)
          r.fail(p, "expected [width, height] or \"fit\", got " + Reader::describe(size));
        given.panelSize = std::make_pair(r.integer(size[0], childPath(p, 0), 1, 4096),
                                         r.integer(size[1], childPath(p, 1), 1, 4096));
      }
    }
    patch.modules.push_back(std::move(given));
  }
}

// Gives a complete set only once readModules has run, which is why the readers of wires, actions
// and outputs come after it.
std::set<std::string> moduleNames(const Patch& patch) {
  std::set<std::string> names;
  for (const PatchModule& m : patch.modules) names.insert(m.name);
  return names;
}

// Wires may share one end: only a pair with both the same "from" and the same "to" counts as a
// repeat.
void readWires(const Reader& r, const Json& j, Patch& patch) {
  r.array(j, "/wires");
  const auto names = moduleNames(patch);
  std::map<std::pair<std::string, std::string>, std::string> given;  // from, to: path
  for (size_t k = 0; k < j.size(); ++k) {
    const std::string path = childPath("/wires", k);
    const Json& w = r.object(j[k], path);
    r.checkKeys(w, path, {"from", "to"});
    PatchWire wire;
    wire.path = path;
    wire.from = r.pinRef(r.required(w, "from", path), childPath(path, "from"), names);
    wire.to = r.pinRef(r.required(w, "to", path), childPath(path, "to"), names);
    // A second copy would double the signal it carries.
    const auto [seen, fresh] =
        given.emplace(std::make_pair(wire.from.text(), wire.to.text()), path);
    // emplace leaves the earlier entry in place when the pair exists, so `seen` still holds the
    // path of the first wire. A fourth wire repeating the first is reported at "/wires/3" as the
    // same as "/wires/0".
    if (!fresh) r.fail(path, "the same wire as " + seen->second + "; expected each wire once");
    patch.wires.push_back(std::move(wire));
  }
}

void readTransport(const Reader& r, const Json& j, Patch& patch) {
  // The fixed keys below are joined with a plain "/", which is enough because none of them holds a
  // "~" or "/".
  const std::string path = "/transport";
  r.object(j, path);
  r.checkKeys(j, path,
              {"sampleRate", "blockSize", "tempo", "playing", "position", "length", "changes"});
  // Each field is written only if its key is present; otherwise the value that PatchTransport
  // already has stays.
  PatchTransport& t = patch.transport;
  if (j.contains("sampleRate")) t.sampleRate = r.sampleRate(j["sampleRate"], path + "/sampleRate");
  if (j.contains("blockSize"))
    t.blockSize = r.integer(j["blockSize"], path + "/blockSize", 1, 8192);
  if (j.contains("tempo")) t.tempo = r.number(j["tempo"], path + "/tempo", 0, 1000);
  if (j.contains("playing")) t.playing = r.boolean(j["playing"], path + "/playing");
  if (j.contains("position")) t.position = r.number(j["position"], path + "/position", -1e6, 1e9);
  if (j.contains("length")) t.length = r.length(j["length"], path + "/length");
  if (j.contains("changes")) {
    const Json& changes = r.array(j["changes"], path + "/changes");
    // Changes are kept in the order of the file. They are neither sorted nor compared by time
    // here, as "at" may be in seconds, beats or samples.
    for (size_t k = 0; k < changes.size(); ++k) {
      const std::string p = childPath(path + "/changes", k);
      const Json& c = r.object(changes[k], p);
      r.checkKeys(c, p, {"at", "tempo", "position", "playing"});
      TransportChange change;
      change.path = p;
      change.at = r.time(r.required(c, "at", p), p + "/at");
      if (c.contains("tempo")) change.tempo = r.number(c["tempo"], p + "/tempo", 0, 1000);
      if (c.contains("position"))
        change.position = r.number(c["position"], p + "/position", -1e6, 1e9);
      if (c.contains("playing")) change.playing = r.boolean(c["playing"], p + "/playing");
      // A change that holds only "at" would alter nothing, so it is refused.
      if (!change.tempo && !change.position && !change.playing)
        r.fail(p, "expected at least one of \"tempo\", \"position\", \"playing\"");
      t.changes.push_back(std::move(change));
    }
  }
}

// Gives 4 for shift and 8 for control, joined as bits: both give 12, an empty array gives 0, and a
// name given twice counts once.
int readKeys(const Reader& r, const Json& j, const std::string& path) {
  r.array(j, path);
  int keys = 0;
  for (size_t k = 0; k < j.size(); ++k) {
    const std::string name = r.text(j[k], childPath(path, k));
    if (name == "shift") keys |= 4;
    else if (name == "control") keys |= 8;
    else r.fail(childPath(path, k), "expected \"shift\" or \"control\", got \"" + name + "\"");
  }
  return keys;
}

// Reads the point of a drag or a double click, either in pixels or as a cell with source and
// target from 1 to 16. The caller has already checked that `j` is an object and that its keys are
// known.
MousePoint readPoint(const Reader& r, const Json& j, const std::string& path) {
  MousePoint p;
  p.path = path;
  const bool pixel = j.contains("x") || j.contains("y");
  const bool cell = j.contains("source") || j.contains("target");
  // Equal flags mean neither form or both. Because one key is enough to choose a form, {"x": 5}
  // gets past this and required() then names the missing "y".
  if (pixel == cell)
    r.fail(path, "expected either \"x\" and \"y\" (pixels) or \"source\" and \"target\" (a cell)");
  if (pixel) {
    p.x = r.integer(r.required(j, "x", path), path + "/x", -100000, 100000);
    p.y = r.integer(r.required(j, "y", path), path + "/y", -100000, 100000);
  } else {
    p.source = r.integer(r.required(j, "source", path), path + "/source", 1, 16);
    p.target = r.integer(r.required(j, "target", path), path + "/target", 1, 16);
  }
  return p;
}

// Actions stay in the order of the file. The module must exist, so readModules has to come first.
void readActions(const Reader& r, const Json& j, Patch& patch) {
  r.array(j, "/actions");
  const auto names = moduleNames(patch);
  for (size_t k = 0; k < j.size(); ++k) {
    const std::string path = childPath("/actions", k);
    const Json& a = r.object(j[k], path);
    r.checkKeys(a, path, {"at", "module", "drag", "doubleClick", "set"});
    PatchAction action;
    action.path = path;
    action.at = r.time(r.required(a, "at", path), path + "/at");
    action.module = r.text(r.required(a, "module", path), path + "/module");
    if (!names.count(action.module)) r.fail(path + "/module", noModule(action.module, names));
    // Counting the kinds catches none and several with one test, and lets the last branch below
    // take "set" without asking again.
    const int kinds =
        int(a.contains("drag")) + int(a.contains("doubleClick")) + int(a.contains("set"));
    if (kinds != 1) r.fail(path, "expected exactly one of \"drag\", \"doubleClick\", \"set\"");
    if (a.contains("drag")) {
      const std::string p = path + "/drag";
      const Json& d = r.object(a["drag"], p);
      r.checkKeys(d, p, {"x", "y", "source", "target", "pixels", "keys"});
      action.kind = PatchAction::Kind::Drag;
      action.point = readPoint(r, d, p);
      action.pixels = r.integer(r.required(d, "pixels", p), p + "/pixels", -10000, 10000);
      if (d.contains("keys")) action.keys = readKeys(r, d["keys"], p + "/keys");
    } else if (a.contains("doubleClick")) {
      const std::string p = path + "/doubleClick";
      const Json& d = r.object(a["doubleClick"], p);
      r.checkKeys(d, p, {"x", "y", "source", "target", "keys"});
      action.kind = PatchAction::Kind::DoubleClick;
      action.point = readPoint(r, d, p);
      if (d.contains("keys")) action.keys = readKeys(r, d["keys"], p + "/keys");
    } else {
      action.kind = PatchAction::Kind::Set;
      // Like a module's "pins", these values stay as JSON, with a path for each pin.
      action.settings = r.settings(a["set"], path + "/set");
    }
    patch.actions.push_back(std::move(action));
  }
}

// Keeps the order given and allows a signal to be listed twice. An empty list is refused here,
// while the upper limit is the caller's: 64 for a WAV file, 16 for a plot.
std::vector<PinRef> readSignals(const Reader& r, const Json& j, const std::string& path,
                                const std::set<std::string>& names) {
  r.array(j, path);
  if (j.empty()) r.fail(path, "expected at least one \"module.pin\"");
  std::vector<PinRef> out;
  for (size_t k = 0; k < j.size(); ++k) out.push_back(r.pinRef(j[k], childPath(path, k), names));
  return out;
}

// The file's kind shows in its name, so a picture is never named as a WAV file.
void checkExtension(const Reader& r, const std::string& name, const std::string& extension,
                    const std::string& path) {
  if (!hasExtension(name, extension))
    r.fail(path, "expected a file name ending in \"" + extension + "\", got " + quotedName(name));
}

// Reads the three kinds of output, all optional. Here only the form is checked and the names of
// modules are looked up; no file is opened or written.
void readOutputs(const Reader& r, const Json& j, Patch& patch) {
  const std::string path = "/outputs";
  r.object(j, path);
  r.checkKeys(j, path, {"wav", "plots", "panels"});
  const auto names = moduleNames(patch);
  if (j.contains("wav")) {
    const Json& list = r.array(j["wav"], path + "/wav");
    for (size_t k = 0; k < list.size(); ++k) {
      const std::string p = childPath(path + "/wav", k);
      const Json& w = r.object(list[k], p);
      r.checkKeys(w, p, {"file", "signals", "bits"});
      PatchWav wav;
      wav.path = p;
      wav.file = r.text(r.required(w, "file", p), p + "/file");
      checkOutputName(r.file(), wav.file, p + "/file");
      checkExtension(r, wav.file, ".wav", p + "/file");
      wav.signals = readSignals(r, r.required(w, "signals", p), p + "/signals", names);
      if (wav.signals.size() > 64) r.fail(p + "/signals", "expected at most 64 channels");
      if (w.contains("bits")) {
        // The wide range lets near misses through to the test below, so 8 or 20 gets the message
        // that lists the three allowed depths, not one about a range.
        wav.bits = r.integer(w["bits"], p + "/bits", 0, 64);
        if (wav.bits != 16 && wav.bits != 24 && wav.bits != 32)
          r.fail(p + "/bits",
                 "expected 16, 24 (integer) or 32 (float), got " + std::to_string(wav.bits));
      }
      patch.wavs.push_back(std::move(wav));
    }
  }
  if (j.contains("plots")) {
    const Json& list = r.array(j["plots"], path + "/plots");
    for (size_t k = 0; k < list.size(); ++k) {
      const std::string p = childPath(path + "/plots", k);
      const Json& w = r.object(list[k], p);
      r.checkKeys(w, p, {"file", "signals", "from", "to", "width", "height"});
      PatchPlot plot;
      plot.path = p;
      plot.file = r.text(r.required(w, "file", p), p + "/file");
      checkOutputName(r.file(), plot.file, p + "/file");
      checkExtension(r, plot.file, ".png", p + "/file");
      plot.signals = readSignals(r, r.required(w, "signals", p), p + "/signals", names);
      if (plot.signals.size() > 16) r.fail(p + "/signals", "expected at most 16 signals");
      // The two ends are kept as written and not compared here; one may be in beats and the other
      // in seconds.
      if (w.contains("from")) plot.from = r.time(w["from"], p + "/from");
      if (w.contains("to")) plot.to = r.time(w["to"], p + "/to");
      if (w.contains("width")) plot.width = r.integer(w["width"], p + "/width", 200, 4096);
      if (w.contains("height")) plot.height = r.integer(w["height"], p + "/height", 100, 4096);
      patch.plots.push_back(std::move(plot));
    }
  }
  if (j.contains("panels")) {
    // The keys are module names, so each module has at most one panel picture. The value is a file
    // name, or an object when a scale is wanted too.
    const Json& map = r.object(j["panels"], path + "/panels");
    // Gathered apart and assigned at the end, also when empty. "panels": {} thus sets an empty
    // list, while a patch without the key leaves patch.panels untouched.
    std::vector<PatchPanelPicture> panels;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const std::string p = childPath(path + "/panels", it.key());
      if (!names.count(it.key())) r.fail(p, noModule(it.key(), names));
      // The file name is filled in below. The scale stays unset unless the object form gives one.
      PatchPanelPicture out{it.key(), "", std::nullopt, p};
      if (it.value().is_object()) {
        r.checkKeys(it.value(), p, {"file", "scale"});
        out.file = r.text(r.required(it.value(), "file", p), p + "/file");
        checkOutputName(r.file(), out.file, p + "/file");
        checkExtension(r, out.file, ".png", p + "/file");
        if (it.value().contains("scale"))
          out.scale = r.integer(it.value()["scale"], p + "/scale", 1, kMaxPanelScale);
      } else {
        if (!it.value().is_string())
          r.fail(p, "expected a file name or {\"file\": f, \"scale\": n}, got " +
                        Reader::describe(it.value()));
        out.file = it.value().get<std::string>();
        // In the short form the name is the value of the module's key, so the path has no "/file"
        // at the end.
        checkOutputName(r.file(), out.file, p);
        checkExtension(r, out.file, ".png", p);
      }
      panels.push_back(std::move(out));
    }
    patch.panels = std::move(panels);
  }
}

// "line L, column C" of a byte offset, for JSON syntax errors.
std::string placeOf(const std::string& text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t k = 0; k < text.size() && k + 1 < byte; ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The deepest nesting a patch may have: JSON values are built and freed
// recursively, so an absurdly deep file must be refused before parsing.
constexpr int kMaxNesting = 100;

// A place in the text (its byte counted from 1) and what is wrong there.
struct TextFault {
  size_t byte;
  std::string message;
};

// Where the first significant digit of a decimal literal stands: the value
// lies in [10^(e-1), 10^e); INT32_MIN for zero.
int64_t decimalExponent(const std::string& n) {
  // "123.4" gives 3, by its whole part. "0.0012e5" has no significant digit before the point and
  // two zeros after it, so it gives 5 - 2 = 3, which fits its value of 120.
  const size_t e = n.find_first_of("eE");
  const std::string mantissa = n.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string::npos) {
    size_t k = e + 1;
    const bool negative = k < n.size() && n[k] == '-';
    if (k < n.size() && (n[k] == '-' || n[k] == '+')) ++k;
    // Held at 1000000000, so an exponent of any number of digits cannot overflow. That is still
    // far beyond the range of a double.
    for (; k < n.size(); ++k)
      exponent = std::min<int64_t>(exponent * 10 + (n[k] - '0'), 1000000000);
    if (negative) exponent = -exponent;
  }
  const size_t point = mantissa.find('.');
  // The comparison with '-' counts as 0 or 1 and so skips the sign when there is one.
  const std::string whole = mantissa.substr(mantissa[0] == '-', point == std::string::npos
                                                                    ? std::string::npos
                                                                    : point - (mantissa[0] == '-'));
  const std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
  const size_t lead = whole.find_first_not_of('0');
  if (lead != std::string::npos) return exponent + static_cast<int64_t>(whole.size() - lead);
  const size_t first = fraction.find_first_not_of('0');
  if (first == std::string::npos) return INT32_MIN;
  return exponent - static_cast<int64_t>(first);
}

// Why a number literal that JSON allows cannot be held, or "": whole
// numbers must fit in 64 bits and other numbers in a double. (A number
// too small for a double is zero, as JSON readers take it.)
std::string numberFault(const std::string& n) {
  // Whole numbers are compared as digits, since a number that may not fit cannot be converted
  // first. With equal lengths the order of texts is the order of numbers: 18446744073709551616 has
  // 20 digits like the limit, and its last digit makes it greater.
  if (n.find_first_of(".eE") == std::string::npos) {
    const bool negative = n[0] == '-';
    // The sign is cut off, so the negative limit is written without one and reaches one further
    // than INT64_MAX.
    std::string digits = n.substr(negative ? 1 : 0);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    const std::string limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
      return "the whole number " + n +
             " does not fit in 64 bits; expected one from -9223372036854775808 to "
             "18446744073709551615";
    return "";
  }
  double value = 0.0;
  const auto result = std::from_chars(n.data(), n.data() + n.size(), value);
  // from_chars gives the same error for too large and too small, and the decimal exponent tells
  // them apart: "1e999" gives 1000 and is refused, while "1e-999" gives -998 and passes.
  if (result.ec == std::errc::result_out_of_range && decimalExponent(n) > 0)
    return "the number " + n +
           " is beyond the range of a double; expected a number from -1.7976931348623157e308 "
           "to 1.7976931348623157e308";
  return "";
}

// The first place where `text` nests deeper than kMaxNesting or holds a
// number that does not fit; malformed JSON is left to the parser.
std::optional<TextFault> firstTextFault(const std::string& text) {
  // Scans the raw text with no JSON values built. Brackets and digits inside strings must not
  // count, so it keeps track of quotes.
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The hundredth level is still accepted; the opening bracket of the next one is the place
      // reported, counted from 1.
      if (++depth > kMaxNesting)
        return TextFault{k + 1, "expected at most " + std::to_string(kMaxNesting) +
                                    " levels of nested arrays and objects"};
    } else if (c == ']' || c == '}') {
      // A stray closing bracket can take the depth below zero. Such text is malformed, and the
      // parser refuses it at that bracket.
      --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = k;
      // strchr also finds the zero that ends its list, so a zero byte in the text has to be
      // excluded by itself.
      while (end < text.size() && std::strchr("0123456789+-.eE", text[end]) && text[end] != '\0')
        ++end;
      const std::string fault = numberFault(text.substr(k, end - k));
      if (!fault.empty()) return TextFault{k + 1, fault};
      // The loop's own ++k then lands on the first character after the number. `end` is at least k
      // + 1, as the character that led here is in the list.
      k = end - 1;
    }
  }
  return std::nullopt;
}

// Each key once in an object: the parser keeps only the last of two, which
// would silently drop what the patch says first. A pass of its own over the
// text, after the parse: the library's parser with a callback looks through
// the whole enclosing array after each object, quadratic in a long list of
// changes or actions.
class DuplicateKeys : public nlohmann::json_sax<Json> {
 public:
  // Each handler returns true so that the walk goes on; returning false would stop it. Every
  // finished value, of whatever type, goes through next(), which keeps the array index right.
  bool null() override { return next(); }
  bool boolean(bool) override { return next(); }
  bool number_integer(number_integer_t) override { return next(); }
  bool number_unsigned(number_unsigned_t) override { return next(); }
  bool number_float(number_float_t, const string_t&) override { return next(); }
  bool string(string_t&) override { return next(); }
  bool binary(binary_t&) override { return next(); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // The frame takes the new key before here() builds the path, so the path ends in the repeated
  // key. Only the first repeat is kept: "to" twice in the second wire gives "/wires/1/to".
  bool key(string_t& name) override {
    frames_.back().key = name;
    if (!frames_.back().keys.insert(name).second && !first_) first_ = here();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the parse before this one has reported it
  }
  // The JSON path of the first key given twice.
  const std::optional<std::string>& first() const { return first_; }

 private:
  // One open array or object. `count` is the number of elements finished in an array, and so the
  // index of the one being read; `key` is the latest key of an object, and `keys` holds those met
  // so far.
  struct Frame {
    bool array;
    size_t count;
    std::string key;
    std::set<std::string> keys;
  };
  // Called when a value ends. A value in an object moves no index, and the outermost value has no
  // frame around it.
  bool next() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
    return true;
  }
  bool open(bool array) {
    frames_.push_back({array, 0, {}, {}});
    return true;
  }
  // The frame goes first, so that next() counts the closed container as an element of its parent
  // and not of itself.
  bool close() {
    frames_.pop_back();
    return next();
  }
  std::string here() const {
    std::string path;
    for (const Frame& f : frames_)
      path = f.array ? childPath(path, f.count) : childPath(path, f.key);
    return path;
  }
  std::vector<Frame> frames_;
  std::optional<std::string> first_;
};

}  // namespace

// Each stage relies on the one before: the text checks, the parse, the search for repeated keys,
// then the form of each part. The first fault throws, so no half-read Patch is returned.
Patch parsePatch(const std::string& text, const std::string& file, const std::string& directory) {
  // Has to come before the parse, both for the nesting and because the library reports a number
  // too large for a double as out_of_range, which the catch below does not take.
  if (const auto fault = firstTextFault(text))
    throw tool::ToolError(tool::ExitStatus::PatchUnreadable,
                          file + ": " + placeOf(text, fault->byte) + ": " + fault->message);
  Json j;
  DuplicateKeys keys;
  try {
    j = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's message after its "[json.exception...]" tag says what was expected.
    // The place is given once, ours: the library's own "parse error at
    // line L, column C: " is left out.
    std::string why = e.what();
    const size_t tag = why.find("] ");
    if (tag != std::string::npos) why = why.substr(tag + 2);
    if (why.rfind("parse error", 0) == 0) {
      const size_t colon = why.find(": ");
      if (colon != std::string::npos) why = why.substr(colon + 2);
    }
    throw tool::ToolError(tool::ExitStatus::PatchUnreadable,
                          file + ": " + placeOf(text, e.byte) + ": malformed JSON: " + why);
  }
  // The result can be ignored: the text has just parsed without error, and no handler stops the
  // walk on valid JSON.
  Json::sax_parse(text, &keys);
  if (keys.first())
    throw PatchError(file, *keys.first(),
                     "this key is given twice in one object; expected each once");
  Reader r(file);
  Patch patch;
  // The whole document is kept beside the typed fields, and applyOverrides updates both.
  patch.source = j;
  patch.file = file;
  patch.directory = directory;
  r.object(j, "");
  r.checkKeys(j, "", {"libraries", "modules", "wires", "transport", "actions", "outputs"});
  // The order matters: modules look up libraries, and wires, actions and outputs look up modules.
  // The first two parts are required, the others optional.
  readLibraries(r, r.required(j, "libraries", ""), patch);
  readModules(r, r.required(j, "modules", ""), patch);
  if (j.contains("wires")) readWires(r, j["wires"], patch);
  if (j.contains("transport")) readTransport(r, j["transport"], patch);
  if (j.contains("actions")) readActions(r, j["actions"], patch);
  if (j.contains("outputs")) readOutputs(r, j["outputs"], patch);
  return patch;
}

// Lays command-line values over a patch that parsePatch has read. Each is written twice, to the
// typed field and to patch.source, so that the two agree. A bad value throws at once, and the
// overrides before it stay applied.
void applyOverrides(Patch& patch, const PatchOverrides& o) {
  const Reader r(patch.file);
  // Reads an option's value under the same rules as a patch file: nesting, number size, syntax and
  // repeated keys. The option takes the place of the JSON path in messages.
  auto json = [&](const std::string& option, const std::string& text, const char* example) {
    if (const auto fault = firstTextFault(text)) r.fail(option, fault->message);
    try {
      Json j = Json::parse(text);
      DuplicateKeys keys;
      Json::sax_parse(text, &keys);
      if (keys.first())
        r.fail(option + *keys.first(), "this key is given twice in one object; expected each once");
      return j;
    } catch (const nlohmann::json::parse_error&) {
      r.fail(option, std::string("expected a value as a patch writes it (") + example +
                         "), got \"" + text + "\"");
    }
  };
  // The [] adds a null "transport" when the patch has none, and the next line turns that into an
  // object. patch.source therefore has this key afterwards even if no option was given.
  Json& transport = patch.source["transport"];
  if (!transport.is_object()) transport = Json::object();
  if (o.sampleRate) {
    const Json j =
        json("--sample-rate " + *o.sampleRate, *o.sampleRate, "a whole number such as 48000");
    // The check throws before anything is assigned, so a refused value changes neither the field
    // nor patch.source.
    patch.transport.sampleRate = r.sampleRate(j, "--sample-rate " + *o.sampleRate);
    transport["sampleRate"] = j;
  }
  if (o.blockSize) {
    const Json j = json("--block-size " + *o.blockSize, *o.blockSize, "a whole number such as 256");
    patch.transport.blockSize = r.integer(j, "--block-size " + *o.blockSize, 1, 8192);
    transport["blockSize"] = j;
  }
  if (o.length) {
    const Json j = json("--length " + *o.length, *o.length,
                        "a number of seconds, or JSON such as {\"beats\": 16}");
    patch.transport.length = r.length(j, "--length " + *o.length);
    transport["length"] = j;
  }
  const std::set<std::string> names = moduleNames(patch);
  // Taken in the order given, so the last --set for a pin wins.
  for (const std::string& set : o.sets) {
    const std::string option = "--set " + set;
    // Only the first "=" divides, so a value may hold others.
    const size_t equals = set.find('=');
    if (equals == std::string::npos) r.fail(option, "expected MODULE.PIN=VALUE");
    // Wrapped as a JSON text so that pinRef can do the splitting and the module lookup, with the
    // option standing in for the path.
    const PinRef ref = r.pinRef(Json(set.substr(0, equals)), option, names);
    const std::string text = set.substr(equals + 1);
    Json value;
    // What parses as JSON keeps its type: osc.freq=440 sets a number, osc.mode=saw a text. A text
    // that looks like a number needs its JSON quotes inside the value: "440".
    try {
      value = Json::parse(text);
    } catch (const nlohmann::json::parse_error&) {
      value = text;  // a label or a text, written without its quotes
    } catch (const nlohmann::json::out_of_range&) {
      // A number beyond a double: a text would hide the mistake.
      const auto fault = firstTextFault(text);
      r.fail(option, fault ? fault->message : "expected a number that fits a double");
    }
    // Goes by index because the same k is needed for patch.source. Names are unique, so at most
    // one module matches.
    for (size_t k = 0; k < patch.modules.size(); ++k) {
      PatchModule& m = patch.modules[k];
      if (m.name != ref.module) continue;
      // The old setting is removed before the new one is added, which leaves one for the pin. Its
      // path becomes the option, so a later message about the value can name the command line and
      // not the file.
      m.pins.erase(std::remove_if(m.pins.begin(), m.pins.end(),
                                  [&](const PinSetting& p) { return p.pin == ref.pin; }),
                   m.pins.end());
      m.pins.push_back({ref.pin, value, option});
      patch.source["modules"][k]["pins"][ref.pin] = value;
    }
  }
}

namespace {

namespace fs = std::filesystem;

// Uses the same exit status as malformed JSON, so failing to read the file and failing to parse it
// end alike.
[[noreturn]] void unreadable(const std::string& file, const std::string& why) {
  throw tool::ToolError(tool::ExitStatus::PatchUnreadable, file + ": " + why);
}

[[noreturn]] void notAPatchFile(const std::string& file, const std::string& notRegular) {
  unreadable(file, notRegular + ", not a patch file");
}

// Takes the size as text so that patchText, which stops reading early, can pass "more than N". The
// shift by 20 turns bytes into whole MiB.
std::string tooLarge(const std::string& bytes) {
  return bytes + " bytes: larger than a patch file can be (at most " +
         std::to_string(kLargestPatchFile >> 20) + " MiB)";
}

// Closes what patchText opened, however it leaves.
struct OpenedFile {
#if defined(_WIN32)
  // Made only after the open has succeeded, so the destructor has a real handle to close. It also
  // runs when unreadable() or notAPatchFile() throws.
  HANDLE handle;
  ~OpenedFile() { CloseHandle(handle); }
#else
  int fd;
  ~OpenedFile() { ::close(fd); }
#endif
};

// The text of the opened file, if it is a regular file, and no more of it
// than one byte past the largest patch file. The opened file is what
// counts: its name may lead elsewhere by now, and under wine the name of a
// device or a FIFO reads as a regular file of size 0.
std::string patchText(const std::string& file) {
  std::string text;
  char chunk[1 << 16];
#if defined(_WIN32)
  // The share flags let other programs keep the file open, even to write or delete it, while it is
  // read here.
  const HANDLE h = CreateFileA(file.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) unreadable(file, "cannot open the patch file");
  const OpenedFile opened{h};
  const std::string notRegular = host::notARegularOpenedFile(h);
  if (!notRegular.empty()) notAPatchFile(file, notRegular);
  // Going on while the size equals the limit is what shows that a file is too large. Reading ends
  // with the chunk that passes the limit, so a file that keeps growing cannot fill the memory.
  while (text.size() <= kLargestPatchFile) {
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr))
      unreadable(file, "cannot read the patch file");
    // A successful read of no bytes is the end of the file.
    if (got == 0) break;
    text.append(chunk, got);
  }
#else
  // Not blocking: a FIFO put in the name's place since must not stall the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) unreadable(file, "cannot open the patch file");
  const OpenedFile opened{fd};
  // This must come before the first read: the open did not wait for a FIFO or a device, and here
  // it is turned away.
  const std::string notRegular = host::notARegularOpenedFile(fd);
  if (!notRegular.empty()) notAPatchFile(file, notRegular);
  while (text.size() <= kLargestPatchFile) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal came before any data was read; nothing is lost, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) unreadable(file, "cannot read the patch file");
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
#endif
  // Needed even though readPatchFile looks at the size first: the file may have grown since, or
  // its size may not have been available.
  if (text.size() > kLargestPatchFile)
    unreadable(file, tooLarge("more than " + std::to_string(kLargestPatchFile)));
  return text;
}

}  // namespace

// Does the cheap checks by name, lets patchText repeat them on the opened file, then passes the
// text to parsePatch with the folder the file lies in.
Patch readPatchFile(const std::string& file) {
  // A name that is plainly no patch file is refused before it is opened.
  const std::string notRegular = host::notARegularFile(file);
  // A missing file is let through here, so that patchText reports it as a file that cannot be
  // opened and not as "not a patch file".
  if (!notRegular.empty() && notRegular != "no such file") notAPatchFile(file, notRegular);
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  // When the size cannot be found, file_size returns the largest uintmax_t, so the error code must
  // be tested first. patchText then applies the limit by itself.
  if (!ec && size > kLargestPatchFile) unreadable(file, tooLarge(std::to_string(size)));
  const std::string text = patchText(file);
  std::string directory = ".";
  // Both kinds of slash count on every platform. "patches/a.json" gives "patches" and a bare
  // "a.json" gives "."; for "/a.json" the slash itself is kept, since cutting it would leave an
  // empty name instead of the root.
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string::npos) directory = file.substr(0, slash == 0 ? 1 : slash);
  return parsePatch(text, file, directory);
}

}  // namespace plughost
