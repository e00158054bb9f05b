// Mixer rows: mixStreaming and mixStreamingSse of the linked-in mixer, at
// block sizes 64, 1024 and 8192 and with 16, 64 and 256 routes (256 also in
// the panel's order, each target's sources ascending), beside
//  - a dense 16 x 16 by 16 x n matrix product of the same gains and source
//    samples through OpenBLAS's cblas_sgemm (on one thread: a process call
//    runs on the host's one audio thread), in matrices of its own layout;
//  - the peak kernel: as many multiply-adds at the widest vector width, on
//    values in registers.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/peak_kernel.h"
#include "bench/ratio_table.h"
#include "framework/entry.h"
#include "host/audio_instance.h"
#include "matrix_mixer/matrix_mixer.h"
#include "matrix_text/item_text.h"
#include "matrix_text/wire_writer.h"

namespace bench {
namespace {

constexpr int kChannels = MatrixMixer::kChannels;
constexpr int kBlockSizes[] = {64, 1024, 8192};
constexpr int kRouteCounts[] = {16, 64, 256};

struct Route {
  int source, target;
  float value;  // as the panel sends it; the gain is value x 0.01
};

// `count` routes, count / 16 per target, target by target; none has the
// value 0. Each target's sources start from its own number and go round
// (not in ascending order), or, in the panel's order, ascend, as the panel
// sends its cells.
std::vector<Route> routesOf(int count, bool panelOrder = false) {
  std::vector<Route> routes;
  const int perTarget = count / kChannels;
  for (int t = 0; t < kChannels; ++t) {
    const size_t first = routes.size();
    for (int j = 0; j < perTarget; ++j) {
      const int s = (t + j * (kChannels / perTarget)) % kChannels;
      const float value = static_cast<float>((s * 7 + t * 13) % 41 - 20) * 2.75f + 1.25f;
      routes.push_back({s, t, value});
    }
    if (panelOrder)
      std::sort(routes.begin() + static_cast<std::ptrdiff_t>(first), routes.end(),
                [](const Route& a, const Route& b) { return a.source < b.source; });
  }
  return routes;
}

float sourceSample(int s, int n) {
  return static_cast<float>(s + 1) * 0.0625f + static_cast<float>((n * (s + 3)) % 29) * 0.03125f -
         0.5f;
}

// The mixer, linked in, opened by the stand-in host with every source
// streaming, and the routes received as the panel sends them.
struct LinkedMixer {
  LinkedMixer(int blockSize, int routeCount, bool panelOrder = false) {
    lib = host::PluginLibrary::linked(&getModuleProperties, &makeModule, "matrixmixer");
    host::AudioInstance::Options options;
    options.blockSize = blockSize;
    options.recordCalls = true;  // host calls are counted from the record
    inst = std::make_unique<host::AudioInstance>(*lib, options);
    inst->open();
    mixer = static_cast<MatrixMixer*>(static_cast<AudioModule*>(inst->plug()->object));

    std::string text = "R(16,16," + std::to_string(routeCount) + ")";
    char item[matrix_text::kItemRoom];
    for (const Route& r : routesOf(routeCount, panelOrder)) {
      matrix_text::writeItem(item, r.source, r.target, r.value);
      text += item;
    }
    for (const std::string& message : matrix_text::cutIntoMessages(text)) {
      host::PinValue v;
      v.text = message;
      inst->changeValue(MatrixMixer::kPinMatrixArrayIn, v);
    }
    for (int s = 0; s < kChannels; ++s) {
      inst->sendPinStatus(MatrixMixer::kPinFirstSource + s, STATUS_STREAMING);
      float* buffer = inst->buffer(MatrixMixer::kPinFirstSource + s);
      for (int n = 0; n < blockSize; ++n) buffer[n] = sourceSample(s, n);
    }
    inst->calls.reserve(1024);
    inst->clearCalls();
  }

  matrix_mixing::MixRoutes routes() const {
    return {mixer->routeSource.get(), mixer->routeTarget.get(), mixer->routeGain.get(),
            std::min(mixer->expectedCount, mixer->filledSlots)};
  }

  std::unique_ptr<host::PluginLibrary> lib;
  std::unique_ptr<host::AudioInstance> inst;
  MatrixMixer* mixer = nullptr;
};

std::string nameOf(const std::string& variant, int n, int routes) {
  return "mixer/" + variant + "/" + std::to_string(n) + "/" + std::to_string(routes);
}

// Times `mix` (one process call's worth) and counts what it allocates and
// asks of the host.
template <class Mix>
void timeMix(benchmark::State& state, LinkedMixer& m, Mix mix) {
  mix();  // warm
  m.inst->clearCalls();
  const int64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    mix();
    benchmark::ClobberMemory();
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters[kAllocationsPerCall] =
      static_cast<double>(allocationCount() - allocationsBefore) / calls;
  state.counters[kHostCallsPerCall] = static_cast<double>(m.inst->calls.size()) / calls;
}

// Every route read into its slot, or the rows would time fewer.
bool allRoutesRead(benchmark::State& state, const LinkedMixer& m, int routes) {
  if (m.routes().count == routes) return true;
  state.SkipWithError("the mixer did not read every route");
  return false;
}

void moduleMix(benchmark::State& state, int n, int routes, bool fourWide, bool panelOrder) {
  LinkedMixer m(n, routes, panelOrder);
  if (!allRoutesRead(state, m, routes)) return;
  if (fourWide) timeMix(state, m, [&] { m.mixer->mixStreamingSse(0, n); });
  else timeMix(state, m, [&] { m.mixer->mixStreaming(0, n); });
}

void sgemmMix(benchmark::State& state, int n, int routes) {
  LinkedMixer m(n, routes);
  if (!allRoutesRead(state, m, routes)) return;
  // Row-major: gains[target][source] x sources[source][sample].
  std::vector<float> gains(kChannels * kChannels, 0.0f);
  const matrix_mixing::MixRoutes r = m.routes();
  for (int i = 0; i < r.count; ++i) gains[r.target[i] * kChannels + r.source[i]] += r.gain[i];
  std::vector<float> sources(static_cast<size_t>(kChannels) * n), targets(sources.size());
  for (int s = 0; s < kChannels; ++s)
    std::memcpy(&sources[static_cast<size_t>(s) * n], m.mixer->sourceIn[s], sizeof(float) * n);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kChannels, n, kChannels, 1.0f,
                gains.data(), kChannels, sources.data(), n, 0.0f, targets.data(), n);
    benchmark::ClobberMemory();
  }
}

void peakMix(benchmark::State& state, int n, int routes) {
  const PeakKernel& kernel = widestPeakKernel();
  const int64_t vectorMultiplyAdds = static_cast<int64_t>(routes) * n / kernel.width;
  for (auto _ : state) benchmark::DoNotOptimize(kernel.run(vectorMultiplyAdds, 0.5f));
  state.SetLabel(kernel.name);
}

}  // namespace

void registerMixerBenchmarks() {
  for (int routes : kRouteCounts)
    for (int n : kBlockSizes) {
      benchmark::RegisterBenchmark(nameOf("mixStreaming", n, routes).c_str(), moduleMix, n, routes,
                                   false, false);
      benchmark::RegisterBenchmark(nameOf("mixStreamingSse", n, routes).c_str(), moduleMix, n,
                                   routes, true, false);
      if (routes == 256) {
        benchmark::RegisterBenchmark((nameOf("mixStreaming", n, routes) + "/panelOrder").c_str(),
                                     moduleMix, n, routes, false, true);
        benchmark::RegisterBenchmark((nameOf("mixStreamingSse", n, routes) + "/panelOrder").c_str(),
                                     moduleMix, n, routes, true, true);
      }
      benchmark::RegisterBenchmark(nameOf("sgemm", n, routes).c_str(), sgemmMix, n, routes);
      benchmark::RegisterBenchmark(nameOf("peak", n, routes).c_str(), peakMix, n, routes);
    }
  const std::string peak = widestPeakKernel().name;
  const std::string title =
      "Mixer: time / sgemm (goal <= 1; <= 0.6 at 256 routes) and time / peak (goal <= 1.3 at 256 "
      "routes), per process call";
  addSection({title, "n, routes", {"sgemm", "peak (" + peak + ")"}, "process call"});
  for (int routes : kRouteCounts)
    for (int n : kBlockSizes)
      for (const char* variant : {"mixStreaming", "mixStreamingSse"})
        addCell({title,
                 std::to_string(n) + ", " + std::to_string(routes),
                 variant,
                 nameOf(variant, n, routes),
                 {{nameOf("sgemm", n, routes), routes == 256 ? 0.6 : 1.0},
                  {nameOf("peak", n, routes), routes == 256 ? 1.3 : 0.0}}});
  for (int n : kBlockSizes)
    for (const char* variant : {"mixStreaming", "mixStreamingSse"})
      addCell({title,
               std::to_string(n) + ", 256 in the panel's order",
               variant,
               nameOf(variant, n, 256) + "/panelOrder",
               {{nameOf("sgemm", n, 256), 0.6}, {nameOf("peak", n, 256), 1.3}}});
}

}  // namespace bench
