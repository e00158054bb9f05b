// The built unisonosc plug-in, loaded once, and one instance of it driven
// through the stand-in host. The module's record is read back for what the
// output alone cannot show (increments of silent voices, the threshold).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/audio_instance.h"
#include "host/plugin_library.h"
#include "unison_oscillator/unison_oscillator.h"

inline const host::PluginLibrary& unisonLibrary() {
  static std::unique_ptr<host::PluginLibrary> lib =
      host::PluginLibrary::load(host::pluginPath("unisonosc"));
  return *lib;
}

inline host::AudioInstance::Options optionsFor(float sampleRate, int blockSize) {
  host::AudioInstance::Options o;
  o.recordCalls = true;
  o.sampleRate = sampleRate;
  o.blockSize = blockSize;
  return o;
}

// Pin numbers and audio-side indices coincide at framework version 2120.
class Oscillator {
 public:
  explicit Oscillator(float sampleRate = 44100.0f, int blockSize = 1024)
      : inst(unisonLibrary(), optionsFor(sampleRate, blockSize)) {}

  // Before open the value waits for open; after it, the module hears of it.
  void setSignal(int pin, float value) {
    host::PinValue v;
    v.setReal(value);
    set(pin, v);
  }
  void setList(int pin, int value) {
    host::PinValue v;
    v.bits = value;
    set(pin, v);
  }
  void setVoices(int voices) { setList(UnisonOscillator::kPinVoices, voices); }
  void setWaveform(int wave) { setList(UnisonOscillator::kPinWaveform, wave); }
  void setPitch(float p) { setSignal(UnisonOscillator::kPinPitch, p); }
  void setDetune(float d) { setSignal(UnisonOscillator::kPinDetune, d); }
  void setPwm(float w) { setSignal(UnisonOscillator::kPinPwm, w); }
  // offsets[0] is voice 2's step.
  void setOffsets(const int (&offsets)[7]) {
    for (int k = 0; k < 7; ++k) setList(UnisonOscillator::kPinVoice2Offset + k, offsets[k]);
  }

  void open() { inst.open(); }
  // One process call over elements 0 .. count-1; the output buffer.
  const float* run(int count) {
    inst.process(0, count);
    return output();
  }
  float* output() { return inst.buffer(UnisonOscillator::kPinOutput); }
  float* input(int pin) { return inst.buffer(pin); }
  bool guardsIntact() {
    for (int a = 0; a < UnisonOscillator::kPinCount; ++a)
      if (!inst.guardsIntact(a)) return false;
    return true;
  }

  // `total` samples in process calls of `stretch` samples each, collected.
  std::vector<float> render(int total, int stretch) {
    std::vector<float> all;
    if (stretch < 1 || stretch > inst.bufferCapacity()) {
      ADD_FAILURE() << "a stretch of " << stretch << " does not fit the buffers";
      return all;
    }
    for (int done = 0; done < total; done += stretch) {
      const int n = std::min(stretch, total - done);
      const float* out = run(n);
      all.insert(all.end(), out, out + n);
    }
    return all;
  }

  const UnisonOscillator& state() {
    return *static_cast<const UnisonOscillator*>(static_cast<AudioModule*>(inst.plug()->object));
  }
  // For states that no pin can bring about (a phase written directly).
  UnisonOscillator& record() {
    return *static_cast<UnisonOscillator*>(static_cast<AudioModule*>(inst.plug()->object));
  }

  host::AudioInstance inst;

 private:
  void set(int pin, const host::PinValue& v) {
    if (inst.isOpen()) inst.changeValue(pin, v);
    else inst.writeValue(pin, v);
  }
};
