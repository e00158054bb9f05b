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

extern "C" PLUG_EXPORT int32_t PLUG_CDECL getModuleProperties(int32_t index,
                                                              ModuleProperties* props) {
  if (props == nullptr) return 0;
  const ModuleIdentity& id = moduleIdentity;
  if (!id.versionForIndex0Only) props->sdkVersion = PLUG_FRAMEWORK_VERSION;
  if (index != 0) return 0;
  props->name = id.name;
  props->uniqueId = id.uniqueId();
  props->about = id.about;
  if (id.writesFlags) props->flags = id.flags;
  if (id.versionForIndex0Only) props->sdkVersion = PLUG_FRAMEWORK_VERSION;
  return 1;
}

extern "C" PLUG_EXPORT ModulePlug* PLUG_CDECL makeModule(int32_t index, int32_t type,
                                                         HostCallback host, void* hostData) {
  if (index != 0) return nullptr;
  try {
    if (type == MODULE_TYPE_AUDIO) {
      AudioModule* module = makeAudioPart(host, hostData);
      return module != nullptr ? module->plug() : nullptr;
    }
#if PLUG_HAS_PANEL_BASE
    if (type == MODULE_TYPE_PANEL) {
      GuiModule* panel = makePanelPart(host, hostData);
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
