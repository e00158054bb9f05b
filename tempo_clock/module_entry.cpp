// The tempoclock library: one audio module, "BPM Clock2", and no panel part.
#include "framework/entry.h"
#include "tempo_clock/bpm_clock.h"

const ModuleIdentity moduleIdentity =
    ModuleIdentity()
        .name("BPM Clock2")
        .uniqueId("Patchloom BPM Clock V2")
        .about("BPM Clock2, written by the Patchloom modules team");

const ModuleParts moduleParts = ModuleParts().audioPart<BpmClock>();
