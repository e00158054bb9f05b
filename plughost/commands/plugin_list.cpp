/*
 * Turns plug-in files into JSON entries and prints those entries as one aligned table per folder.
 * Files are gathered folder by folder, and each is loaded through a shared finder to read its
 * identity; a load that throws becomes an entry with an error text, so the remaining files are
 * still listed. Entries that come from another process are rebuilt field by field before use,
 * because the printing code reads the fields without checking their types.
 */
#include "plughost/commands/plugin_list.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>

#include "host/request_watch.h"
#include "plughost/commands/render_isolation.h"
#include "plughost/patch/library_finder.h"

namespace plughost {

namespace fs = std::filesystem;

// For "Reverb v1.0.1 beta" the words tried are "Reverb", then "v1.0.1", which is returned whole.
// Without a newline, find gives npos and substr keeps the entire text.
std::string moduleVersion(const std::string& about) {
  const std::string line = about.substr(0, about.find('\n'));
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(start, end - start);
    // The size test comes first so that word[1] exists; it also passes over the empty words that
    // doubled spaces produce.
    if (word.size() > 1 && (word[0] == 'v' || word[0] == 'V') &&
        std::isdigit(static_cast<unsigned char>(word[1])))
      return word;
    start = end + 1;
  }
  return "";
}

Json listEntry(const std::string& folder, const std::string& file, LibraryFinder& finder) {
  const fs::path f(file);
  Json entry = Json::object();
  entry["folder"] = folder;
  entry["plugin"] = f.stem().string();
  entry["file"] = f.generic_string();
  try {
    const host::PluginLibrary& lib = finder.load(f.string());
    const ModuleProperties& id = lib.identity();
    // The identity's texts may be null, and a std::string must not be built from a null pointer.
    const std::string about = id.about ? id.about : "";
    entry["name"] = id.name ? id.name : "";
    entry["version"] = moduleVersion(about);
    entry["frameworkVersion"] = id.sdkVersion;
  } catch (const tool::ToolError& e) {
    entry["error"] = e.what();
  } catch (const host::PluginFault& e) {
    // A library that throws as it loads does not load either.
    entry["error"] = pluginFailure(e.library, e.module, e.request, e.what());
  }
  return entry;
}

// Folder, plugin and file come from the caller's arguments, not from the given entry, so a child
// cannot relabel a file. An error text wins over any other fields present.
Json checkedListEntry(const Json& given, const std::string& folder, const std::string& file) {
  const fs::path f(file);
  Json entry = Json::object();
  entry["folder"] = folder;
  entry["plugin"] = f.stem().string();
  entry["file"] = f.generic_string();
  auto text = [&](const char* key) {
    return given.is_object() && given.contains(key) && given[key].is_string();
  };
  // A framework version as the library gives it: a 32-bit number.
  auto version = [&] {
    if (!given.is_object() || !given.contains("frameworkVersion")) return false;
    const Json& v = given["frameworkVersion"];
    // Unsigned values are compared as uint64_t, since one above INT64_MAX could turn negative when
    // read as int64_t. So 4294967295 is refused here, while -1 is accepted by the signed test
    // below.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= INT32_MAX;
    return v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
  };
  if (text("error")) {
    entry["error"] = given["error"];
  } else if (text("name") && text("version") && version()) {
    entry["name"] = given["name"];
    entry["version"] = given["version"];
    entry["frameworkVersion"] = given["frameworkVersion"];
  } else {
    entry["error"] = "the list process gave a malformed entry for it";
  }
  return entry;
}

std::vector<std::pair<std::string, std::string>> pluginFiles(
    const std::vector<std::string>& pluginDirs) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& folder : LibraryFinder(pluginDirs).folders())
    for (const std::string& file : host::pluginFilesIn(folder)) files.emplace_back(folder, file);
  return files;
}

Json listPlugins(const std::vector<std::string>& pluginDirs) {
  LibraryFinder finder(pluginDirs);
  Json list = Json::array();
  for (const auto& [folder, file] : pluginFiles(pluginDirs))
    list.push_back(listEntry(folder, file, finder));
  return list;
}

void printPluginList(std::ostream& out, const Json& list, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::vector<std::vector<std::string>> rows;
    for (const Json& e : list) {
      if (e["folder"] != folder) continue;
      if (e.contains("error"))
        rows.push_back({e["plugin"].get<std::string>(),
                        "(does not load: " + e["error"].get<std::string>() + ")"});
      else
        rows.push_back(
            {e["plugin"].get<std::string>(), e["name"].get<std::string>(),
             e["version"].get<std::string>().empty() ? "-" : e["version"].get<std::string>(),
             "framework " + std::to_string(e["frameworkVersion"].get<int>())});
    }
    out << folder << ": "
        << (rows.empty()
                ? "no plug-ins"
                : std::to_string(rows.size()) + (rows.size() == 1 ? " plug-in" : " plug-ins"))
        << "\n";
    // Only four-column rows set the widths, so a long error message does not push the other rows'
    // columns apart.
    std::vector<size_t> width(4, 0);
    for (const auto& r : rows)
      if (r.size() == 4)
        for (size_t c = 0; c < 4; ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
      std::string line = "  ";
      // The comparison keeps the unsigned subtraction from wrapping when an error row's cell is
      // wider than its column. With width 5, "abc" gets two spaces of padding plus the two that
      // separate columns.
      for (size_t c = 0; c < r.size(); ++c)
        line += r[c] + std::string(width[c] > r[c].size() ? width[c] - r[c].size() : 0, ' ') + "  ";
      line.erase(line.find_last_not_of(' ') + 1);
      out << line << "\n";
    }
  }
}

}  // namespace plughost
