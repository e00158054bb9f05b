// shipped_bench: the plug-ins as they ship, timed per process call the way
// the editor calls them (the process entry the module installed, straight
// from the plug), beside anchors compiled into this program with the
// plug-ins' own flags. The same program is built natively and for 32-bit
// Windows, where it runs under wine on the DLLs; bench/run runs both builds
// in turn and then prints the tables from their results (`table` mode).
//
//   shipped_bench [--rounds N] [--only TEXT] > results.tsv
//                         one line per row (key, ns per call); --only: the
//                         rows whose key holds TEXT
//   shipped_bench table --native FILE... --windows FILE...
//
// Google Benchmark is not in the cross toolchain, so the timing is a small
// loop of our own: each row is calibrated to a batch of about half a
// millisecond, then every row runs one batch per round, round after round,
// and keeps its fastest batch. A disturbance on the shared machine then
// falls on one batch, not on one row.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/shipped/anchors.h"
#include "bench/shipped/shipped_table.h"
#include "host/audio_instance.h"
#include "host/plugin_library.h"
#include "matrix_text/item_text.h"
#include "matrix_text/wire_writer.h"
#include "plughost/output/wav_writer.h"

namespace shipped {
namespace {

constexpr int kBlockSizes[] = {64, 256, 1024};
constexpr int kChannels = 16;

struct Row {
  std::string key;
  std::function<void()> call;
  double callsPerRun = 1.0;  // process calls one run of `call` makes
  long iterations = 1;
  double bestNs = std::numeric_limits<double>::infinity();
};

using Clock = std::chrono::steady_clock;

double batchNs(Row& row) {
  row.call();  // warm: another row ran since
  const Clock::time_point begin = Clock::now();
  for (long i = 0; i < row.iterations; ++i) {
    row.call();
    asm volatile("" ::: "memory");
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
}

void calibrate(Row& row) {
  constexpr double kBatchNs = 500e3;
  while (row.iterations < (1L << 30)) {
    if (batchNs(row) >= kBatchNs) return;
    row.iterations *= 2;
  }
}

void measure(std::vector<Row>& rows, int rounds) {
  for (Row& row : rows) calibrate(row);
  for (int round = 0; round < rounds; ++round)
    for (Row& row : rows)
      row.bestNs = std::min(row.bestNs,
                            batchNs(row) / (static_cast<double>(row.iterations) * row.callsPerRun));
}

const host::PluginLibrary& loaded(const std::string& name) {
  static std::vector<std::unique_ptr<host::PluginLibrary>> libraries;
  static std::vector<std::string> names;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return *libraries[i];
  libraries.push_back(host::PluginLibrary::load(host::pluginPath(name)));
  names.push_back(name);
  return *libraries.back();
}

// Calls the process entry the module installed last, as the editor does.
void callProcess(AudioPlug* plug, int32_t start, int32_t count) {
  plug->process(plug->object, start, count);
}

std::string blockKey(const std::string& what, int block) {
  return what + "/" + std::to_string(block);
}

// --- Mixer ----------------------------------------------------------------

// Every source streaming, the routes received target by target:
// `perTarget` routes to each target, each target's sources going round from
// its own number or, in the panel's order, ascending.
struct Mixer {
  Mixer(int block, int perTarget, bool panelOrder = false) {
    host::AudioInstance::Options options;
    options.blockSize = block + 8;  // room for a start 16 bytes off
    inst = std::make_unique<host::AudioInstance>(loaded("matrixmixer"), options);
    inst->open();
    std::string text = "R(16,16," + std::to_string(perTarget * kChannels) + ")";
    char item[matrix_text::kItemRoom];
    for (int t = 0; t < kChannels; ++t)
      for (int j = 0; j < perTarget; ++j) {
        const int s = panelOrder ? j * (kChannels / perTarget)
                                 : (t + j * (kChannels / perTarget)) % kChannels;
        const float value = static_cast<float>((s * 7 + t * 13) % 41 - 20) * 2.75f + 1.25f;
        matrix_text::writeItem(item, s, t, value);
        text += item;
        routes.push_back({nullptr, nullptr, value * 0.01f});
        routeSource.push_back(s);
        routeTarget.push_back(t);
      }
    for (const std::string& message : matrix_text::cutIntoMessages(text)) {
      host::PinValue v;
      v.text = message;
      inst->changeValue(inst->pinByName("Matrix Array In")->descriptionIndex, v);
    }
    for (int c = 0; c < kChannels; ++c) {
      const int source = inst->pinByName("Source " + std::to_string(c + 1))->audioIndex;
      const int target = inst->pinByName("Target " + std::to_string(c + 1))->audioIndex;
      inst->sendPinStatus(source, STATUS_STREAMING);
      sources[c] = inst->buffer(source);
      targets[c] = inst->buffer(target);
      for (int n = 0; n < block + 8; ++n)
        sources[c][n] = static_cast<float>(c + 1) * 0.0625f +
                        static_cast<float>((n * (c + 3)) % 29) * 0.03125f - 0.5f;
    }
    for (size_t i = 0; i < routes.size(); ++i) {
      routes[i].source = sources[routeSource[i]];
      routes[i].target = targets[routeTarget[i]];
    }
  }
  // The first sample at which Target 1 is on a 32-byte boundary, or 16 bytes off one.
  int32_t startFor(bool offBy16) const {
    for (int32_t start = 0; start < 8; start += 4)
      if ((reinterpret_cast<uintptr_t>(targets[0] + start) % 32 != 0) == offBy16) return start;
    return 0;
  }
  std::unique_ptr<host::AudioInstance> inst;
  float* sources[kChannels] = {};
  float* targets[kChannels] = {};
  std::vector<AnchorRoute> routes;
  std::vector<int> routeSource, routeTarget;
};

void addMixerRows(std::vector<Row>& rows, std::vector<std::shared_ptr<void>>& keep) {
  for (const char* matrix : {"routes16", "dense", "panel"})
    for (int block : kBlockSizes)
      for (bool offBy16 : {false, true}) {
        const std::string kind = matrix;
        auto m = std::make_shared<Mixer>(block, kind == "routes16" ? 1 : 16, kind == "panel");
        keep.push_back(m);
        const int32_t start = m->startFor(offBy16);
        const std::string config =
            kind + "/" + std::to_string(block) + (offBy16 ? "/off16" : "/aligned32");
        AudioPlug* const plug = m->inst->plug();
        rows.push_back(
            {"mixer/" + config, [plug, start, block] { callProcess(plug, start, block); }});
        Mixer* const mixer = m.get();
        rows.push_back({"anchor/mix/" + config, [mixer, start, block] {
                          mixRouteByRoute(mixer->targets, kChannels, mixer->routes.data(),
                                          static_cast<int>(mixer->routes.size()), start, block);
                        }});
      }
}

// --- Oscillator -----------------------------------------------------------

const char* const kWaveNames[] = {"Saw", "Ramp", "Pulse"};

struct Oscillator {
  Oscillator(int wave, int voices, int block, float pitch) {
    host::AudioInstance::Options options;
    options.blockSize = block;
    inst = std::make_unique<host::AudioInstance>(loaded("unisonosc"), options);
    inst->values()[inst->pinByName("Pitch")->descriptionIndex].setReal(pitch);
    inst->values()[inst->pinByName("Voices")->descriptionIndex].bits = voices;
    inst->values()[inst->pinByName("Waveform")->descriptionIndex].bits = wave;
    inst->open();
  }
  std::unique_ptr<host::AudioInstance> inst;
};

void addOscillatorRows(std::vector<Row>& rows, std::vector<std::shared_ptr<void>>& keep) {
  for (int block : kBlockSizes) {
    for (int voices = 1; voices <= 8; ++voices)
      for (int wave = 1; wave <= 3; ++wave) {
        auto osc = std::make_shared<Oscillator>(wave, voices, block, 0.5f);
        keep.push_back(osc);
        AudioPlug* const plug = osc->inst->plug();
        rows.push_back({blockKey(std::string("oscillator/") + kWaveNames[wave - 1] + "/" +
                                     std::to_string(voices),
                                 block),
                        [plug, block] { callProcess(plug, 0, block); }});
      }
    auto out = std::make_shared<std::vector<float>>(block);
    keep.push_back(out);
    // A sum and a factor the compiler cannot see; the previous output carries over.
    auto previous = std::make_shared<float>(0.0f);
    keep.push_back(previous);
    rows.push_back({blockKey("anchor/onePole", block), [out, previous, block] {
                      volatile double sum = 0.3, scale = 0.5 * 0.55;
                      *previous = smoothOnePole(out->data(), block, sum, scale, *previous);
                    }});
    rows.push_back({blockKey("anchor/onePoleLifted", block), [out, previous, block] {
                      volatile double sum = 0.5, scale = 0.5 * 0.5, lift = 0.25;
                      *previous =
                          smoothOnePoleLifted(out->data(), block, sum, scale, lift, *previous);
                    }});
  }
  // Short calls at 440 Hz and at another pitch: the set-up of each call shows.
  for (int count : {1, 16})
    for (float pitch : {0.5f, 0.437f}) {
      auto osc = std::make_shared<Oscillator>(1, 1, 1024, pitch);
      keep.push_back(osc);
      AudioPlug* const plug = osc->inst->plug();
      rows.push_back(
          {blockKey(std::string("oscillator/pitch/") + (pitch == 0.5f ? "440" : "0.437"), count),
           [plug, count] { callProcess(plug, 0, count); }});
    }
}

// --- Clock ----------------------------------------------------------------

constexpr int kSampleRate = 44100;

// One second of audio at 120 beats per minute, transport playing, as the
// host moves the transport; timed per process call.
struct TempoClock {
  explicit TempoClock(int block) : block(block) {
    host::AudioInstance::Options options;
    options.sampleRate = kSampleRate;
    options.blockSize = block;
    inst = std::make_unique<host::AudioInstance>(loaded("tempoclock"), options);
    inst->transport.playing = true;
    inst->transport.tempo = 120.0;
    inst->open();
    inst->announceInputs();
    inst->calls.reserve(4096);
    for (int p = 0; p < 4; ++p) outputs[p] = inst->buffer(p);
  }
  int callsPerSecond() const { return (kSampleRate + block - 1) / block; }
  void second() {
    AudioPlug* const plug = inst->plug();
    const double beatsPerSample = inst->transport.tempo / (60.0 * kSampleRate);
    inst->bufferClock = 0;
    inst->transport.beatPosition = 0.0;
    for (int left = kSampleRate; left > 0; left -= block) {
      const int count = std::min(block, left);
      callProcess(plug, 0, count);
      inst->bufferClock += count;
      inst->transport.beatPosition += beatsPerSample * count;
    }
    inst->clearCalls();
  }
  void memsetSecond() {
    for (int left = kSampleRate; left > 0; left -= block)
      clearOutputs(outputs, 4, std::min(block, left));
  }
  int block;
  std::unique_ptr<host::AudioInstance> inst;
  float* outputs[4] = {};
};

void addClockRows(std::vector<Row>& rows, std::vector<std::shared_ptr<void>>& keep) {
  for (int block : kBlockSizes) {
    auto clock = std::make_shared<TempoClock>(block);
    keep.push_back(clock);
    TempoClock* const c = clock.get();
    rows.push_back(
        {blockKey("clock", block), [c] { c->second(); }, static_cast<double>(c->callsPerSecond())});
    rows.push_back({blockKey("anchor/memset", block), [c] { c->memsetSecond(); },
                    static_cast<double>(c->callsPerSecond())});
  }
}

// --- WAV writer -------------------------------------------------------------

// Two channels of 1024 frames per write, as a render of the demo writes them.
struct WavFile {
  WavFile(const std::filesystem::path& path, int bits)
      : writer(path.string(), 2, kSampleRate, bits) {
    for (int n = 0; n < 1024; ++n) {
      left[n] = 0.9f * static_cast<float>((n * 37) % 200 - 100) / 100.0f;
      right[n] = -left[n] * 0.5f;
    }
    channels = {left, right};
  }
  plughost::WavWriter writer;
  float left[1024], right[1024];
  std::vector<const float*> channels;
};

void addWavRows(std::vector<Row>& rows, std::vector<std::shared_ptr<void>>& keep,
                const std::filesystem::path& folder) {
  for (int bits : {32, 16}) {
    auto file =
        std::make_shared<WavFile>(folder / ("bench-" + std::to_string(bits) + ".wav"), bits);
    keep.push_back(file);
    WavFile* const f = file.get();
    rows.push_back({"wav/" + std::to_string(bits), [f] { f->writer.write(f->channels, 1024); }});
  }
}

int measureAll(int rounds, const std::string& only) {
  std::vector<Row> rows;
  std::vector<std::shared_ptr<void>> keep;
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("shipped_bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder, error);
  try {
    addMixerRows(rows, keep);
    addOscillatorRows(rows, keep);
    addClockRows(rows, keep);
    addWavRows(rows, keep, folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shipped_bench: %s\n", e.what());
    return 1;
  }
  rows.erase(
      std::remove_if(rows.begin(), rows.end(),
                     [&](const Row& row) { return row.key.find(only) == std::string::npos; }),
      rows.end());
  measure(rows, rounds);
  for (const Row& row : rows) std::printf("%s\t%.2f\n", row.key.c_str(), row.bestNs);
  keep.clear();
  std::filesystem::remove_all(folder, error);
  return 0;
}

}  // namespace
}  // namespace shipped

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "table") return shipped::printTables(args);
  int rounds = 20;
  std::string only;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--rounds") rounds = std::max(1, std::atoi(args[i + 1].c_str()));
    if (args[i] == "--only") only = args[i + 1];
  }
  return shipped::measureAll(rounds, only);
}
