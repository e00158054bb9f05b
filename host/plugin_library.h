// Loads one plug-in library and calls its two exports.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/abi/plug.h"
#include "host/pins.h"
#include "host/plugin_lookup.h"  // pluginPath, for the callers that load by name

namespace host {

// A library or export that cannot be had; the message names the path and why.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PluginLibrary {
 public:
  // Loads the file at `path` (dlopen or LoadLibrary). Throws LoadError.
  static std::unique_ptr<PluginLibrary> load(const std::string& path);
  // A plug-in linked into this program, for in-process tests and fuzzers.
  static std::unique_ptr<PluginLibrary> linked(GetModulePropertiesEntry properties,
                                               MakeModuleEntry make, std::string name);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  int32_t getModuleProperties(int32_t index, ModuleProperties* props) const {
    return properties_(index, props);
  }
  ModulePlug* makeModule(int32_t index, int32_t type, HostCallback host, void* hostData) const {
    return make_(index, type, host, hostData);
  }

  // Identity of module 0, read once at load.
  const ModuleProperties& identity() const { return identity_; }
  int32_t version() const { return identity_.sdkVersion; }
  bool hasPanel() const { return (identity_.flags & MP_PANEL) != 0 && version() >= 2170; }
  const std::string& path() const { return path_; }

  // Values every instance made from this library starts from instead of the
  // pins' defaults, by pin name (as a patch gives them).
  void setStartValues(std::vector<std::pair<std::string, PinValue>> values) {
    startValues_ = std::move(values);
  }
  const std::vector<std::pair<std::string, PinValue>>& startValues() const { return startValues_; }

 private:
  PluginLibrary() = default;
  void readIdentity();

  void* handle_ = nullptr;
  GetModulePropertiesEntry properties_ = nullptr;
  MakeModuleEntry make_ = nullptr;
  ModuleProperties identity_{};
  std::string path_;
  std::vector<std::pair<std::string, PinValue>> startValues_;
};

}  // namespace host
