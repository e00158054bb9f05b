// The unisonosc library: one module kind, audio part only.
#include "framework/entry.h"
#include "unison_oscillator/unison_oscillator.h"

const ModuleIdentity moduleIdentity =
    ModuleIdentity()
        .name("Talvo Unison Osc")
        .uniqueId("Talvo Unison Osc")
        .about(
            "Talvo Unison Oscillator v1.0\n"
            "Eight detuned saw, ramp or pulse voices by Talvo Audio\n"
            "https://talvo.example/unison-osc\n"
            "2024\n"
            "\n\n");

// Takes the class as a type, not an instance; UnisonOscillator inherits AudioModule's
// constructors.
const ModuleParts moduleParts = ModuleParts().audioPart<UnisonOscillator>();
