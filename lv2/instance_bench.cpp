// lv2_instance_bench: the two ways to keep the one-request rule when an LV2
// host runs instances of one module on several threads, measured on the
// shipped oscillator (8 voices, 256-frame runs, two threads at once):
// - a private copy of the library per instance (what the plug-in does):
//   each run goes straight in; the cost is paid at instantiate;
// - one loaded library with a lock around each run: a run may wait for the
//   other thread's.
// Prints the instantiate cost and, per mode, the mean and the worst run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "lv2/module_file.h"
#include "lv2/module_runner.h"
#include "lv2/port_map.h"

using namespace lv2wrap;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kFrames = 256;
constexpr int kRuns = 4000;

struct Voice {
  std::unique_ptr<ModuleRunner> runner;
  std::vector<std::vector<float>> buffers;
};

Voice makeVoice(const host::PluginLibrary& lib, const PortMap& map) {
  Voice v;
  v.runner = std::make_unique<ModuleRunner>(lib, map, 48000.0);
  v.buffers.resize(map.ports.size());
  for (size_t k = 0; k < map.ports.size(); ++k) {
    const Port& p = map.ports[k];
    const bool audio = p.kind == PortKind::AudioIn || p.kind == PortKind::AudioOut;
    v.buffers[k].assign(audio ? kFrames : 1, audio ? 0.0f : p.defaultValue);
    if (p.symbol == "voices") v.buffers[k][0] = 8.0f;
    v.runner->connect(static_cast<uint32_t>(k), v.buffers[k].data());
  }
  v.runner->activate();
  return v;
}

struct Times {
  double meanMicros = 0.0, worstMicros = 0.0;
};

Times play(Voice& v, std::mutex* lock, std::atomic<int>& ready) {
  ready.fetch_add(1);
  while (ready.load() < 2) {
  }
  double total = 0.0, worst = 0.0;
  for (int n = 0; n < kRuns; ++n) {
    const auto t0 = Clock::now();
    if (lock) {
      std::lock_guard<std::mutex> hold(*lock);
      v.runner->run(kFrames, nullptr, 0);
    } else {
      v.runner->run(kFrames, nullptr, 0);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    total += us;
    worst = std::max(worst, us);
  }
  return {total / kRuns, worst};
}

void report(const char* mode, Voice& a, Voice& b, std::mutex* lock) {
  std::atomic<int> ready{0};
  Times ta, tb;
  std::thread x([&] { ta = play(a, lock, ready); });
  std::thread y([&] { tb = play(b, lock, ready); });
  x.join();
  y.join();
  std::printf("| %-32s | %8.2f | %8.2f |\n", mode, (ta.meanMicros + tb.meanMicros) / 2,
              std::max(ta.worstMicros, tb.worstMicros));
}

}  // namespace

int main() {
  const std::string path = host::pluginPath("unisonosc");
  const auto t0 = Clock::now();
  auto copyA = loadPrivateCopy(path);
  const double copyMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  auto copyB = loadPrivateCopy(path);
  const PortMap map = mapPorts(describeModule(*copyA), {});
  std::printf("private copy of unisonosc: %.2f ms to copy and load\n\n", copyMs);
  std::printf("| %-32s | mean us  | worst us |\n", "two instances, 256-frame runs");
  std::printf("|----------------------------------|----------|----------|\n");
  Voice a = makeVoice(*copyA, map), b = makeVoice(*copyB, map);
  report("private copy per instance", a, b, nullptr);
  Voice c = makeVoice(*copyA, map), d = makeVoice(*copyA, map);
  std::mutex libraryLock;
  report("one library, lock per run", c, d, &libraryLock);
  return 0;
}
