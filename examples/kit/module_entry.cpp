// The gain library: "Kit Gain", audio part Gain, panel part GainPanel.
#include <new>

#include "framework/entry.h"
#include "gain.h"

const ModuleIdentity moduleIdentity = {
    "Kit Gain",
    [] { return "PatchloomKit Gain"; },
    "Kit Gain v1.0\nAn example module built against the installed PatchloomKit",
    true,  // writes flags
    MP_PANEL,
    false,  // sdkVersion for every index
};

AudioModule* makeAudioPart(HostCallback host, void* hostData) {
  return new (std::nothrow) Gain(host, hostData);
}

GuiModule* makePanelPart(HostCallback host, void* hostData) {
  return new (std::nothrow) GainPanel(host, hostData);
}
