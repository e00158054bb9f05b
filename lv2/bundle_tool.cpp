// lv2bundle: writes a module's LV2 bundle at build time. It loads the
// module, reads its identity and pin list, copies the plug-in binary, the
// module (and the editor's module, for a UI) and the drawing library into
// the bundle, and writes manifest.ttl, the plug-in's Turtle and module.cfg.
//
//   lv2bundle --out DIR --module FILE --wrapper FILE --library FILE...
//             [--panel FILE --ui FILE] [--matrix-pin NAME]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lv2/bundle_config.h"
#include "lv2/module_file.h"
#include "lv2/port_map.h"
#include "lv2/turtle.h"

namespace fs = std::filesystem;
using namespace lv2wrap;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before the test brings out errors of buffered writes, such as a full disk. A failed
  // open is caught here too, since the stream stays in its failed state.
  if (!out.flush()) throw std::runtime_error(path.string() + ": cannot write");
}

// Only the file name is kept, so the files put into one bundle need distinct names: a later one
// replaces an earlier one of the same name.
void copyInto(const fs::path& dir, const std::string& file) {
  fs::copy_file(file, dir / fs::path(file).filename(), fs::copy_options::overwrite_existing);
}

}  // namespace

// Returns 2 for a wrong command line, 1 when building the bundle fails and 0 on success.
int main(int argc, char** argv) {
  std::string out, module, wrapper, panel, ui, matrixPin;
  std::vector<std::string> libraries;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string opt = argv[k], value = argv[k + 1];
    if (opt == "--out") out = value;
    else if (opt == "--module") module = value;
    else if (opt == "--wrapper") wrapper = value;
    else if (opt == "--library") libraries.push_back(value);
    else if (opt == "--panel") panel = value;
    else if (opt == "--ui") ui = value;
    else if (opt == "--matrix-pin") matrixPin = value;
    else {
      std::fprintf(stderr, "lv2bundle: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  // The last test refuses a panel without a UI binary and a UI binary without a panel.
  if (out.empty() || module.empty() || wrapper.empty() || panel.empty() != ui.empty()) {
    std::fprintf(stderr,
                 "usage: lv2bundle --out DIR --module FILE --wrapper FILE [--library FILE]... "
                 "[--panel FILE --ui FILE] [--matrix-pin NAME]\n");
    return 2;
  }
  try {
    // Has to come before the module is loaded: the module's private copy lies in another folder
    // and cannot find these libraries beside itself.
    preloadLibraries(libraries);
    std::unique_ptr<host::PluginLibrary> lib = loadPrivateCopy(module);
    const ModuleProperties& id = lib->identity();
    // Found by running the module for a few blocks. The port map and module.cfg both take this one
    // value, so they agree on whether there is a time port.
    const bool transport = asksForTime(*lib);
    const PortMap map = mapPorts(describeModule(*lib), BundleOptions{matrixPin, transport});
    if (!matrixPin.empty() && map.matrixPin < 0)
      throw std::runtime_error(module + " has no text input named \"" + matrixPin + "\"");

    const fs::path dir(out);
    // The old bundle goes only after the module has been loaded and its pins mapped, so a failure
    // up to here leaves it untouched. The input files must lie outside this folder, as they are
    // copied after it is emptied.
    fs::remove_all(dir);
    fs::create_directories(dir);
    copyInto(dir, module);
    copyInto(dir, wrapper);
    for (const std::string& l : libraries) copyInto(dir, l);
    BundleConfig config;
    // Stored without its folder, because readBundleConfig refuses names with a separator:
    // "build/osc.so" becomes "osc.so".
    config.module = fs::path(module).filename().string();
    config.matrixPin = matrixPin;
    config.transport = transport;
    for (const std::string& l : libraries)
      config.libraries.push_back(fs::path(l).filename().string());
    if (!panel.empty()) {
      copyInto(dir, panel);
      copyInto(dir, ui);
      config.panel = fs::path(panel).filename().string();
      config.uiUri = uiUri(pluginUri(id.uniqueId ? id.uniqueId : ""));
    }
    BundleFacts facts;
    // A null uniqueId becomes "", since a std::string cannot be made from a null pointer. The UI's
    // URI above is derived from this same URI, so both need the same fallback.
    facts.uri = pluginUri(id.uniqueId ? id.uniqueId : "");
    facts.name = id.name ? id.name : "";
    facts.about = id.about ? id.about : "";
    facts.wrapperFile = fs::path(wrapper).filename().string();
    facts.uiFile = ui.empty() ? "" : fs::path(ui).filename().string();
    // Takes the module's name without its suffix, so "osc.so" gives "osc.ttl".
    facts.description = fs::path(module).stem().string() + ".ttl";
    facts.hardRealTime = true;
    writeFile(dir / "manifest.ttl", manifestTurtle(facts));
    writeFile(dir / facts.description, pluginTurtle(facts, map));
    writeFile(dir / kConfigFile, bundleConfigText(config));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lv2bundle: %s\n", e.what());
    return 1;
  }
  return 0;
}
