// The two exports every deliverable has, and what a module supplies to them.
// A module's entry file defines moduleIdentity, makeAudioPart and, where the
// framework has a panel base, makePanelPart.
#pragma once

#include "framework/abi/plug.h"
#include "framework/version.h"

class AudioModule;
#if PLUG_HAS_PANEL_BASE
class GuiModule;
#endif

struct ModuleIdentity {
  const char* name;
  const char* (*uniqueId)();  // asked at every getModuleProperties of index 0
  const char* about;
  bool writesFlags;           // false: flags and word 3 stay as the host passed them
  int32_t flags;
  bool versionForIndex0Only;  // write sdkVersion only when the index is 0
};

extern const ModuleIdentity moduleIdentity;

// Construct the instance, or return null (allocation failure included).
AudioModule* makeAudioPart(HostCallback host, void* hostData);
#if PLUG_HAS_PANEL_BASE
GuiModule* makePanelPart(HostCallback host, void* hostData);  // null: no panel part
#endif

extern "C" {
int32_t PLUG_CDECL getModuleProperties(int32_t index, ModuleProperties* props);
ModulePlug* PLUG_CDECL makeModule(int32_t index, int32_t type, HostCallback host, void* hostData);
}
