#include "framework/entry.h"

#include "framework/audio_module.h"
#if PLUG_HAS_PANEL_BASE
#include "framework/gui_module.h"
#endif

#if defined(_WIN32)
#define PLUG_EXPORT __declspec(dllexport)
#else
#define PLUG_EXPORT __attribute__((visibility("default")))
#endif

int32_t ModuleIdentity::writeProperties(int32_t index, ModuleProperties* props) const {
  if (props == nullptr) return 0;
  if (!versionForIndex0Only_) props->sdkVersion = PLUG_FRAMEWORK_VERSION;
  if (index != 0) return 0;
  props->name = name_;
  props->uniqueId = uniqueId_;
  props->about = about_;
  if (writesFlags_) props->flags = flags_;
  if (versionForIndex0Only_) props->sdkVersion = PLUG_FRAMEWORK_VERSION;
  return 1;
}

extern "C" PLUG_EXPORT int32_t PLUG_CDECL getModuleProperties(int32_t index,
                                                              ModuleProperties* props) {
  return moduleIdentity.writeProperties(index, props);
}

extern "C" PLUG_EXPORT ModulePlug* PLUG_CDECL makeModule(int32_t index, int32_t type,
                                                         HostCallback host, void* hostData) {
  if (index != 0) return nullptr;
  try {
    if (type == MODULE_TYPE_AUDIO) {
      AudioModule* module = moduleParts.makeAudioPart(host, hostData);
      // The host receives the plug inside the instance, not the instance itself, so the pointer
      // dies with the module at AM_CLOSE.
      return module != nullptr ? module->plug() : nullptr;
    }
#if PLUG_HAS_PANEL_BASE
    if (type == MODULE_TYPE_PANEL) {
      GuiModule* panel = moduleParts.makePanelPart(host, hostData);
      return panel != nullptr ? panel->plug() : nullptr;
    }
#endif
  } catch (...) {
  }
  return nullptr;
}

#if defined(_WIN32)
#include <windows.h>
// Loading never fails in the library's own code.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
