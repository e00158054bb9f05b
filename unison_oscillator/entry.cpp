// The unisonosc library: one module kind, audio part only.
#include <new>

#include "framework/entry.h"
#include "unison_oscillator/unison_oscillator.h"

const ModuleIdentity moduleIdentity = {
    "Talvo Unison Osc",
    [] { return "Talvo Unison Osc"; },
    "Talvo Unison Oscillator v1.0\n"
    "Eight detuned saw, ramp or pulse voices by Talvo Audio\n"
    "https://talvo.example/unison-osc\n"
    "2024\n"
    "\n\n",
    false,  // flags and word 3 stay as the host passed them
    0,
    false,  // sdkVersion is written whatever the index
};

AudioModule* makeAudioPart(HostCallback host, void* hostData) {
  return new (std::nothrow) UnisonOscillator(host, hostData);
}
