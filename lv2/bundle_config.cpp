/*
 * Converts the bundle's settings between key=value lines and a BundleConfig. The writer leaves out
 * empty optional settings and the reader starts from the defaults, so a missing line and a default
 * value mean the same.
 */
#include "lv2/bundle_config.h"

#include <fstream>

namespace lv2wrap {

bool isPlainFileName(const std::string& name) {
  // The explicit length 3 keeps the zero character in the set; without it the string would end
  // before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool readBundleConfig(const std::string& bundlePath, BundleConfig& config) {
  std::string path = bundlePath;
  if (!path.empty() && path.back() != '/') path += '/';
  std::ifstream in(path + kConfigFile);
  if (!in) return false;
  config = BundleConfig{};
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' separates, so "ui=a=b" gives the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "module") config.module = value;
    else if (key == "panel") config.panel = value;
    else if (key == "ui") config.uiUri = value;
    else if (key == "matrix") config.matrixPin = value;
    else if (key == "transport") config.transport = value == "1";
    else if (key == "library") config.libraries.push_back(value);
  }
  // Names are checked after parsing, so config is already filled when this returns false.
  for (const std::string& l : config.libraries)
    if (!isPlainFileName(l)) return false;
  return isPlainFileName(config.module) && (config.panel.empty() || isPlainFileName(config.panel));
}

std::string bundleConfigText(const BundleConfig& config) {
  std::string t = "module=" + config.module + "\n";
  if (!config.panel.empty()) t += "panel=" + config.panel + "\n";
  if (!config.uiUri.empty()) t += "ui=" + config.uiUri + "\n";
  if (!config.matrixPin.empty()) t += "matrix=" + config.matrixPin + "\n";
  if (config.transport) t += "transport=1\n";
  for (const std::string& l : config.libraries) t += "library=" + l + "\n";
  return t;
}

}  // namespace lv2wrap
