// The two exports every deliverable has, and what a module declares for them.
// A module's entry file, module_entry.cpp, defines two records:
//
//   const ModuleIdentity moduleIdentity = ModuleIdentity()
//       .name("Gain")
//       .uniqueId("Example Gain")
//       .about("Gain v1.0\nan example module");
//   const ModuleParts moduleParts = ModuleParts().audioPart<Gain>().panelPart<GainPanel>();
//
// Without flags() the flags word (and word 3) stay as the host passed them;
// without sdkVersionForIndex0Only() sdkVersion is written whatever the index.
// Without panelPart() the library makes no panel part (type 2 answers null);
// a 2120 module has no panel base and so no panelPart().
#pragma once

#include <new>

#include "framework/abi/plug.h"
#include "framework/version.h"

class AudioModule;
#if PLUG_HAS_PANEL_BASE
class GuiModule;
#endif

class ModuleIdentity {
 public:
  constexpr ModuleIdentity& name(const char* text) {
    name_ = text;
    return *this;
  }
  // A constant text, as name and about: the host may keep the pointer.
  constexpr ModuleIdentity& uniqueId(const char* text) {
    uniqueId_ = text;
    return *this;
  }
  constexpr ModuleIdentity& about(const char* text) {
    about_ = text;
    return *this;
  }
  // Written into the flags word for index 0 (MP_ bits).
  constexpr ModuleIdentity& flags(int32_t bits) {
    writesFlags_ = true;
    flags_ = bits;
    return *this;
  }
  // sdkVersion written only when the index is 0, after the other fields.
  constexpr ModuleIdentity& sdkVersionForIndex0Only() {
    versionForIndex0Only_ = true;
    return *this;
  }

  // getModuleProperties' answer: 1 after filling props for index 0, else 0.
  int32_t writeProperties(int32_t index, ModuleProperties* props) const;

 private:
  const char* name_ = "";
  const char* uniqueId_ = "";
  const char* about_ = "";
  bool writesFlags_ = false;
  int32_t flags_ = 0;
  bool versionForIndex0Only_ = false;
};

namespace plug_detail {
template <class Part>
AudioModule* makeAudio(HostCallback host, void* hostData) {
  return new (std::nothrow) Part(host, hostData);
}
#if PLUG_HAS_PANEL_BASE
template <class Part>
GuiModule* makePanel(HostCallback host, void* hostData) {
  return new (std::nothrow) Part(host, hostData);
}
#endif
}  // namespace plug_detail

// What makeModule constructs for each module type. A maker returns null when
// it cannot construct the instance (allocation failure included).
class ModuleParts {
 public:
  typedef AudioModule* (*AudioMaker)(HostCallback host, void* hostData);
  // The audio part (type 1), constructed from (host, hostData).
  template <class Part>
  constexpr ModuleParts& audioPart() {
    return audioPart(&plug_detail::makeAudio<Part>);
  }
  constexpr ModuleParts& audioPart(AudioMaker make) {
    audio_ = make;
    return *this;
  }
#if PLUG_HAS_PANEL_BASE
  typedef GuiModule* (*PanelMaker)(HostCallback host, void* hostData);
  // The panel part (type 2), constructed from (host, hostData).
  template <class Part>
  constexpr ModuleParts& panelPart() {
    return panelPart(&plug_detail::makePanel<Part>);
  }
  constexpr ModuleParts& panelPart(PanelMaker make) {
    panel_ = make;
    return *this;
  }
#endif

  AudioModule* makeAudioPart(HostCallback host, void* hostData) const {
    return audio_ != nullptr ? audio_(host, hostData) : nullptr;
  }
#if PLUG_HAS_PANEL_BASE
  GuiModule* makePanelPart(HostCallback host, void* hostData) const {
    return panel_ != nullptr ? panel_(host, hostData) : nullptr;
  }
#endif

 private:
  AudioMaker audio_ = nullptr;
#if PLUG_HAS_PANEL_BASE
  PanelMaker panel_ = nullptr;
#endif
};

extern const ModuleIdentity moduleIdentity;
extern const ModuleParts moduleParts;

extern "C" {
int32_t PLUG_CDECL getModuleProperties(int32_t index, ModuleProperties* props);
ModulePlug* PLUG_CDECL makeModule(int32_t index, int32_t type, HostCallback host, void* hostData);
}
