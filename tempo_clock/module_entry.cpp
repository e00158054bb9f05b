// The tempoclock library: one audio module, "BPM Clock2", and no panel part.
#include <new>

#include "framework/entry.h"
#include "tempo_clock/bpm_clock.h"

const ModuleIdentity moduleIdentity = {
    "BPM Clock2",
    [] { return "Patchloom BPM Clock V2"; },
    "BPM Clock2, written by the Patchloom modules team",
    false,  // flags and word 3 stay as the host passed them
    0,
    false,
};

AudioModule* makeAudioPart(HostCallback host, void* hostData) {
  return new (std::nothrow) BpmClock(host, hostData);
}

GuiModule* makePanelPart(HostCallback, void*) { return nullptr; }
