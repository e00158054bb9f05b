// Soak: each of the four plug-ins, loaded as the host loads it, placed,
// opened, run, edited, painted and closed again and again, with the parts of
// one module wired as in a patch (the editor's messages reach a mixer); and
// every deliverable the build lists, run with its defaults.
// Meant to run under valgrind memcheck (memcheck/run), which finds the leaks
// and invalid accesses; the program itself checks that guard zones around
// every buffer stay intact and that no GDI object outlives a round.
//
//   soak [ROUNDS]      default 8
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/placed_module.h"
#include "platform/memory_canvas.h"
#include "platform/gdi_standin.h"

namespace {

// Pins by description index.
enum ClockPin { PULSE_DIVIDE = 4 };
enum OscillatorPin { PITCH = 0, VOICES = 3, WAVEFORM = 4 };
enum EditorPin {
  STORE = 0,
  VALUES = 1,
  SOURCES = 2,
  TARGETS = 3,
  FONT = 6,
  FONT_SIZE = 7,
  VERTICAL_SPACING = 8,
  HORIZONTAL_SPACING = 9,
  MIN_VALUE = 10,
  MAX_VALUE = 11,
  NUMBER_WIDTH = 13,
  DECIMAL_PLACES = 14,
  HORIZ_LINES = 17,
};
enum MixerPin { ARRAY_IN = 0, FIRST_SOURCE = 1, FIRST_TARGET = 17 };

int failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  ++failures;
}

void checkGuards(host::AudioInstance& audio, const std::string& module) {
  for (int a = 0; a < audio.audioPinCount(); ++a)
    check(audio.guardsIntact(a), module + ": guard zone of audio pin " + std::to_string(a));
}

host::PinValue number(int32_t bits) {
  host::PinValue v;
  v.bits = bits;
  return v;
}
host::PinValue real(float f) {
  host::PinValue v;
  v.setReal(f);
  return v;
}
host::PinValue text(const std::string& t) {
  host::PinValue v;
  v.text = t;
  return v;
}

// Block sizes that do not divide the buffers evenly.
int blockLength(int k, int capacity) { return 1 + (k * 97) % capacity; }

void soakClock(const host::PluginLibrary& lib, int round) {
  host::AudioInstance::Options options;
  options.blockSize = 256 + 64 * round;
  host::AudioInstance clock(lib, options);
  clock.open();
  clock.transport.playing = true;
  for (int k = 0; k < 600; ++k) {
    if (k % 100 == 0) clock.changeValue(PULSE_DIVIDE, number((k / 100) % 2 == 0 ? 4 : 24));
    if (k == 300) clock.transport.tempo = 150.0 + round;
    if (k == 400) clock.transport.beatPosition = 3.75;  // a loop back
    if (k == 500) clock.transport.playing = false;
    clock.processBlock(blockLength(k, clock.bufferCapacity()));
  }
  checkGuards(clock, "tempoclock");
  clock.close();
}

void soakOscillator(const host::PluginLibrary& lib, int round) {
  host::AudioInstance::Options options;
  options.blockSize = 128 + 32 * round;
  host::AudioInstance osc(lib, options);
  osc.open();
  for (int k = 0; k < 600; ++k) {
    if (k % 25 == 0) {
      osc.changeValue(VOICES, number(1 + (k / 25) % 8));
      osc.changeValue(WAVEFORM, number(1 + (k / 200) % 3));
      osc.changeValue(PITCH, real(0.3f + 0.01f * static_cast<float>(k % 40)));
    }
    osc.processBlock(blockLength(k, osc.bufferCapacity()));
  }
  checkGuards(osc, "unisonosc");
  osc.close();
}

// The editor and a mixer wired as in a patch: every message the editor sets
// on "Matrix Values" reaches "Matrix Array In". Drags, double clicks, size
// and look changes, the audio part's "O", paints; sources stream throughout.
void soakEditorAndMixer(const host::PluginLibrary& editorLib, const host::PluginLibrary& mixerLib,
                        int round) {
  host::PlacedModule editor(editorLib);
  host::PlacedModule mixer(mixerLib);
  editor.onPanelWrote = [&](int pin) {
    if (pin == VALUES) mixer.setValue(ARRAY_IN, editor.value(VALUES));
  };
  if (round % 2 == 1) {  // a saved patch
    auto& values = editor.audio().values();
    values.at(SOURCES) = number(16);
    values.at(TARGETS) = number(16);
    values.at(FONT_SIZE) = number(10);
    values.at(VERTICAL_SPACING) = number(15);
    values.at(HORIZONTAL_SPACING) = number(20);
    values.at(MIN_VALUE) = real(-100.0f);
    values.at(MAX_VALUE) = real(100.0f);
    values.at(NUMBER_WIDTH) = number(4);
    values.at(HORIZ_LINES) = number(1);
    values.at(STORE) = text("(16,16,3)(0,0,25.00)(15,15,-50.00)(3,7,1e2)");
  }
  mixer.open(true);
  editor.open(round % 2 == 1);
  host::AudioInstance& mix = mixer.audio();
  for (int s = 0; s < 16; ++s) {
    float* source = mix.buffer(FIRST_SOURCE + s);
    for (int n = 0; n < mix.bufferCapacity(); ++n)
      source[n] = std::sin(0.01f * static_cast<float>((s + 1) * n));
    mix.setInputStatus(FIRST_SOURCE + s, s % 3 == 0 ? STATUS_STREAMING : STATUS_STATIC);
  }
  mix.announceInputs();

  // A memory device context with a bitmap, as a host paints panels off screen.
  platform::MemoryCanvas target(200, 160);
  bool mixed = false;  // the edits reached the mixer's outputs
  host::PanelInstance& panel = *editor.panel();
  panel.size = PanelSize{200, 160};
  for (int k = 0; k < 40; ++k) {
    const int x = 5 + (k * 31) % 190, y = 5 + (k * 17) % 150;
    panel.mouseDown(x, y);
    const int keys = k % 3 == 0 ? MOUSE_KEY_SHIFT : k % 3 == 1 ? MOUSE_KEY_CONTROL : 0;
    for (int step = 1; step <= 6; ++step) panel.mouseMove(x, y - 3 * step, keys);
    panel.mouseUp(x, y - 18);
    if (k % 5 == 0) {  // a double click
      panel.mouseUp(x, y);
      panel.mouseUp(x, y);
    }
    if (k % 8 == 0) editor.setValue(SOURCES, number(2 + (k + round) % 15));
    if (k % 8 == 4) editor.setValue(FONT, number((k + round) % 11));
    if (k % 10 == 9) editor.setValue(DECIMAL_PLACES, number(k % 3));
    if (k % 13 == 0) panel.audioMessage(std::string("O", 2));  // the audio part started again
    panel.paint(target.dc());
    mixer.panel()->paint(target.dc());
    const int length = blockLength(k, mix.bufferCapacity());
    mix.processBlock(length);
    for (int t = 0; t < 16; ++t)
      for (int n = 0; n < length; ++n) mixed = mixed || mix.buffer(FIRST_TARGET + t)[n] != 0.0f;
  }
  check(mixed, "the editor's edits never reached the mixer");
  checkGuards(mix, "matrixmixer");
  checkGuards(editor.audio(), "matrixpanel");
}

// Any deliverable, whatever its pins: placed with its defaults and its panel
// part where it has one, opened, run in uneven blocks, painted, closed. So a
// module the build adds is soaked before it has rounds of its own.
void soakDeliverable(const host::PluginLibrary& lib, const std::string& name, int round) {
  host::PlacedModule::Options options;
  options.audio.blockSize = 64 + 32 * round;
  host::PlacedModule module(lib, options);
  module.open(round % 2 == 1);
  host::AudioInstance& audio = module.audio();
  platform::MemoryCanvas target(200, 160);
  for (int k = 0; k < 200; ++k) {
    audio.processBlock(blockLength(k, audio.bufferCapacity()));
    if (module.panel() != nullptr && k % 50 == 0) module.panel()->paint(target.dc());
  }
  checkGuards(audio, name);
}

// The build's list of deliverables, beside this program.
std::vector<std::string> deliverables() {
  std::string list = host::pluginPath("deliverables");
  list = list.substr(0, list.find_last_of('.')) + ".txt";
  std::ifstream in(list);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  if (names.empty()) throw std::runtime_error("no deliverables listed in " + list);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  try {
    auto clock = host::PluginLibrary::load(host::pluginPath("tempoclock"));
    auto osc = host::PluginLibrary::load(host::pluginPath("unisonosc"));
    auto mixer = host::PluginLibrary::load(host::pluginPath("matrixmixer"));
    auto editor = host::PluginLibrary::load(host::pluginPath("matrixpanel"));
    std::vector<std::pair<std::string, std::unique_ptr<host::PluginLibrary>>> every;
    for (const std::string& name : deliverables())
      every.emplace_back(name, host::PluginLibrary::load(host::pluginPath(name)));
    const int gdiAtStart = platform::gdiLiveObjects();
    for (int round = 0; round < rounds; ++round) {
      for (const auto& [name, lib] : every) soakDeliverable(*lib, name, round);
      soakClock(*clock, round);
      soakOscillator(*osc, round);
      soakEditorAndMixer(*editor, *mixer, round);
      check(platform::gdiLiveObjects() == gdiAtStart,
            "round " + std::to_string(round) + " left GDI objects alive");
      platform::clearGdiRecords();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 2;
  }
  std::printf("soak: %d rounds, %s\n", rounds, failures == 0 ? "clean" : "FAILED");
  return failures == 0 ? 0 : 1;
}
