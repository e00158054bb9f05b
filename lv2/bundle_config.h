// The bundle's own settings file, module.cfg: which files of the bundle
// hold the module and its editor panel, and which text input takes matrix
// text. One "key=value" a line; the plug-in reads it at load.
#pragma once

#include <string>
#include <vector>

namespace lv2wrap {

constexpr const char* kConfigFile = "module.cfg";

struct BundleConfig {
  std::string module;      // file name of the module in the bundle
  std::string panel;       // file name of the module whose panel is the UI, or ""
  std::string uiUri;       // the UI's URI, with a panel
  std::string matrixPin;   // pin name, or ""
  bool transport = false;  // the plug-in has a time:Position port
  // Libraries of the bundle the modules link, loaded first: a private copy
  // of a module lies outside the bundle and cannot find them itself.
  std::vector<std::string> libraries;
};

// Reads BUNDLE/module.cfg. File names must be plain names inside the bundle
// (no folder separator, not "." or ".."); false if the file cannot be read,
// names no module, or names a file outside the bundle.
bool readBundleConfig(const std::string& bundlePath, BundleConfig& config);
std::string bundleConfigText(const BundleConfig& config);
// A file name that stays inside its folder.
bool isPlainFileName(const std::string& name);

}  // namespace lv2wrap
