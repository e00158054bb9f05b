/*
 * Turns a loaded plug-in library into a JSON description and prints such a description as a
 * readable table. describeLibrary gathers the identity, the PE tables, whether the audio and panel
 * parts can be made, and the pins, which it takes from the audio instance. printLibrary works from
 * the JSON alone, so a description parsed back from a child's report prints the same way as one
 * made in this process. The two halves therefore share their key names: a key added, renamed or
 * made null in the first must be matched in the second.
 */
#include "plughost/commands/library_info.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "host/audio_instance.h"
#include "host/panel_instance.h"
#include "host/pe_image.h"
#include "host/pins.h"
#include "plughost/patch/pin_values.h"
#include "tool/version.h"

namespace plughost {

namespace {
// A null identity string becomes "", as building a std::string from a null pointer is undefined.
std::string text(const char* s) { return s ? s : ""; }

// The cast to unsigned shows a negative value as its 32-bit pattern: -1 gives 0xFFFFFFFF, ten
// characters and so well within the buffer.
std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", static_cast<unsigned>(v));
  return b;
}

// Gives null for a pin without a list, otherwise an object with either "range" or "items", never
// both; listShown relies on exactly these shapes.
Json listJson(const host::PinInfo& pin) {
  if (pin.listText.empty()) return nullptr;
  const host::ListText list = host::parseListText(pin.listText);
  Json j = Json::object();
  if (list.isRange) {
    j["range"] = Json::array({list.rangeLow, list.rangeHigh});
    return j;
  }
  Json items = Json::array();
  for (const host::ListItem& item : list.items)
    items.push_back({{"label", item.label}, {"value", item.value}});
  j["items"] = items;
  return j;
}

// The table's short form of what listJson made: a range of 0 to 10 reads "range 0..10", items read
// like "Off=0, On=1", and null leaves the cell empty.
std::string listShown(const Json& list) {
  if (list.is_null()) return "";
  if (list.contains("range"))
    return "range " + std::to_string(list["range"][0].get<int>()) + ".." +
           std::to_string(list["range"][1].get<int>());
  std::string out;
  for (const Json& item : list["items"])
    out += (out.empty() ? "" : ", ") + item["label"].get<std::string>() + "=" +
           std::to_string(item["value"].get<int>());
  return out;
}

// Whether the library makes a panel instance, asked as a host asks; why
// not into `why`.
bool makesPanel(const host::PluginLibrary& lib, const std::vector<host::PinInfo>& pins,
                std::string& why) {
  // One value per pin, declared before the panel so that the values outlive it.
  std::vector<host::PinValue> values(pins.size());
  try {
    host::PanelInstance panel(lib, pins, values);
    return true;
  } catch (const host::LoadError& e) {
    why = e.what();
    return false;
  }
}
// What a newly placed panel writes into its pins when it opens, by
// description index: the panel's built-in settings.
std::map<int, Json> builtInPanelValues(const host::PluginLibrary& lib,
                                       const std::vector<host::PinInfo>& pins) {
  std::map<int, Json> out;
  std::vector<host::PinValue> values(pins.size());
  try {
    host::PanelInstance panel(lib, pins, values);
    std::vector<int> written;
    // Only the indices are noted here. The values are read once open has returned, so a pin
    // written several times reports its last value.
    panel.onPinWritten = [&](int d) { written.push_back(d); };
    panel.open(false);
    // An index outside the pin list is skipped, since it comes from the plug-in and would read
    // past both vectors.
    for (int d : written)
      if (d >= 0 && d < static_cast<int>(pins.size()))
        out[d] = pinValueToJson(pins[static_cast<size_t>(d)], values[static_cast<size_t>(d)]);
    panel.close();
  } catch (const host::LoadError&) {
  }
  return out;
}
}  // namespace

std::string moduleFlagNames(int32_t flags) {
  std::string out;
  // Bits are cleared from here as they are named, so what is left at the end is shown in hex and
  // no set bit goes unreported. Flags of 0 give an empty text, which printLibrary shows as
  // "(none)".
  int32_t rest = flags;
  for (const auto& [bit, name] :
       {std::pair<int32_t, const char*>{MP_FLAG_80, "MP_FLAG_80"}, {MP_PANEL, "MP_PANEL"}}) {
    if (flags & bit) {
      out += (out.empty() ? "" : "|") + std::string(name);
      rest &= ~bit;
    }
  }
  if (rest != 0) out += (out.empty() ? "" : "|") + hex(rest);
  return out;
}

Json describeLibrary(const std::string& file, const host::PluginLibrary& lib) {
  const ModuleProperties& id = lib.identity();
  Json j = Json::object();
  j["plughostVersion"] = tool::kVersion;
  j["file"] = file;
  j["name"] = text(id.name);
  j["uniqueId"] = text(id.uniqueId);
  j["about"] = text(id.about);
  j["flags"] = id.flags;
  j["flagNames"] = moduleFlagNames(id.flags);
  j["frameworkVersion"] = id.sdkVersion;
  // Without readable PE tables the keys set here are absent rather than null, which is why
  // printLibrary tests for them with contains.
  if (auto pe = host::readPeTables(file)) {
    j["imports"] = pe->imports;
    j["exports"] = pe->exports;
    // A DLL without a version resource (or with a damaged one) has none.
    j["fileVersion"] = pe->version ? Json(pe->version->fileText()) : Json(nullptr);
    if (!pe->versionProblem.empty()) j["fileVersionProblem"] = pe->versionProblem;
  }
  // A part that cannot be made says why (its reason is in the JSON, and in
  // the table where the library claims the part).
  std::unique_ptr<host::AudioInstance> audio;
  // Only a LoadError counts as a part that cannot be made; any other exception passes to the
  // caller. On failure audio stays null, and the description goes on with an empty pin array.
  try {
    audio = std::make_unique<host::AudioInstance>(lib);
  } catch (const host::LoadError& e) {
    j["audioPartProblem"] = e.what();
  }
  j["audioPart"] = audio != nullptr;
  // Without an audio part there are no pins to hand over, so the panel is tried with an empty
  // list.
  const std::vector<host::PinInfo> noPins;
  std::string panelWhy;
  j["panelPart"] = makesPanel(lib, audio ? audio->pins() : noPins, panelWhy);
  if (!panelWhy.empty()) j["panelPartProblem"] = panelWhy;
  Json pins = Json::array();
  if (audio) {
    // This opens a second panel instance, so it is done only when makesPanel has succeeded.
    const std::map<int, Json> builtIn =
        j["panelPart"].get<bool>() ? builtInPanelValues(lib, audio->pins()) : std::map<int, Json>{};
    for (const host::PinInfo& p : audio->pins()) {
      Json pin = Json::object();
      pin["descriptionIndex"] = p.descriptionIndex;
      pin["audioIndex"] = p.audioIndex >= 0 ? Json(p.audioIndex) : Json(nullptr);
      pin["name"] = p.name;
      pin["direction"] = host::directionName(p.desc.direction);
      pin["dataType"] = host::dataTypeName(p.desc.dataType);
      // The raw pointer tells a missing default from an empty one: null leaves the table cell
      // blank, while an empty text shows as "".
      pin["default"] = p.desc.defaultText ? Json(p.defaultText) : Json(nullptr);
      const auto written = builtIn.find(p.descriptionIndex);
      // Filled only for a pin that is not an output, declares no default, and was written by the
      // panel as it opened; a declared default takes precedence.
      pin["builtIn"] =
          !p.desc.defaultText && p.desc.direction != PIN_OUT && written != builtIn.end()
              ? written->second
              : Json(nullptr);
      pin["listText"] = p.desc.listText ? Json(p.listText) : Json(nullptr);
      pin["list"] = listJson(p);
      pin["flags"] = p.desc.flags;
      pin["flagNames"] = host::flagNames(p.desc.flags);
      pins.push_back(pin);
    }
  }
  j["pins"] = pins;
  return j;
}

void printLibrary(std::ostream& out, const Json& d) {
  // Values start in a fixed column: "name" gets ten spaces, "file version" two. A label must not
  // exceed 14 characters, or the unsigned subtraction wraps round.
  auto row = [&](const char* label, const std::string& value) {
    out << "  " << label << std::string(14 - std::string(label).size(), ' ') << value << "\n";
  };
  out << d["file"].get<std::string>() << "\n";
  row("name", d["name"].get<std::string>());
  row("unique id", "\"" + d["uniqueId"].get<std::string>() + "\"");
  std::string about = d["about"].get<std::string>();
  bool firstLine = true;
  size_t start = 0;
  // The <= lets an empty text through once, so the "about" row is always printed. For "a\n\nb",
  // start goes 0, 2, 3 and then 5, past the size of 4, which ends the loop; the blank middle line
  // is dropped.
  while (start <= about.size()) {
    size_t end = about.find('\n', start);
    if (end == std::string::npos) end = about.size();
    const std::string line = about.substr(start, end - start);
    if (!line.empty() || firstLine) row(firstLine ? "about" : "", line);
    firstLine = false;
    start = end + 1;
  }
  const int32_t flags = d["flags"].get<int32_t>();
  const std::string names = d["flagNames"].get<std::string>();
  row("flags", hex(flags) + (names.empty() ? " (none)" : " (" + names + ")"));
  row("framework", std::to_string(d["frameworkVersion"].get<int>()));
  // The reason for a "no" is given only where the part is claimed. The audio part always counts as
  // claimed, the panel part only when the MP_PANEL flag is set.
  auto part = [&](const char* key, const char* problem, bool claimed) {
    if (d[key].get<bool>()) return std::string("yes");
    if (claimed && d.contains(problem)) return "no (" + d[problem].get<std::string>() + ")";
    return std::string("no");
  };
  row("audio part", part("audioPart", "audioPartProblem", true));
  row("panel part", part("panelPart", "panelPartProblem", (d["flags"].get<int>() & MP_PANEL) != 0));
  if (d.contains("fileVersion")) {
    row("file version", !d["fileVersion"].is_null() ? d["fileVersion"].get<std::string>()
                        : d.contains("fileVersionProblem")
                            ? "(unreadable: " + d["fileVersionProblem"].get<std::string>() + ")"
                            : "(none)");
  }
  if (d.contains("imports")) {
    std::string list;
    for (const Json& dll : d["imports"])
      list += (list.empty() ? "" : ", ") + dll.get<std::string>();
    row("imports", list.empty() ? "(none)" : list);
    list.clear();
    for (const Json& e : d["exports"]) list += (list.empty() ? "" : ", ") + e.get<std::string>();
    row("exports", list.empty() ? "(none)" : list);
  }
  row("pins", std::to_string(d["pins"].size()));
  if (d["pins"].empty()) return;

  std::vector<std::vector<std::string>> table{
      {"desc", "audio", "name", "direction", "type", "default", "flags", "list"}};
  for (const Json& p : d["pins"]) {
    const std::string pinFlags = p["flagNames"].get<std::string>();
    // The cells must follow the order and number of the headings, as the column widths are sized
    // from the heading row.
    table.push_back({std::to_string(p["descriptionIndex"].get<int>()),
                     p["audioIndex"].is_null() ? "-" : std::to_string(p["audioIndex"].get<int>()),
                     p["name"].get<std::string>(), p["direction"].get<std::string>(),
                     p["dataType"].get<std::string>(),
                     !p["default"].is_null()   ? "\"" + p["default"].get<std::string>() + "\""
                     : !p["builtIn"].is_null() ? "built-in " + p["builtIn"].dump()
                                               : "",
                     pinFlags.empty() ? "" : hex(p["flags"].get<int32_t>()) + " " + pinFlags,
                     listShown(p["list"])});
  }
  // The widest cell of each column, headings included, so the padding computed below is never
  // negative.
  std::vector<size_t> width(table[0].size(), 0);
  for (const auto& r : table)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  for (const auto& r : table) {
    std::string line = "    ";
    for (size_t c = 0; c < r.size(); ++c) {
      const std::string pad(width[c] - r[c].size(), ' ');
      line += c < 2 ? pad + r[c] : r[c] + pad;  // numbers to the right
      line += "  ";
    }
    // Drops the padding after the last filled cell, so that rows without a list do not end in
    // spaces.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
  }
}

}  // namespace plughost
