// Panel row: storeMatrix with its sends for a full 16 x 16 grid, as each
// mouse move of a drag runs it in the loaded matrixpanel plug-in (the stored
// text to "Matrix Value Store", then the reset and append messages to
// "Matrix Values", each copied by the stand-in host), beside snprintf("%.2f")
// of the same 256 values into one buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/loaded_plugin.h"
#include "bench/ratio_table.h"
#include "host/audio_instance.h"
#include "host/panel_instance.h"
#include "matrix_text/gain_matrix.h"
#include "matrix_text/stored_form.h"

namespace bench {
namespace {

constexpr int kCount = 16;  // sources, and targets
// The built-in cell size of the panel, in pixels.
constexpr int kColumnSpacing = 30;
constexpr int kRowSpacing = 20;

// Every length of number from "0.25" to "-100.00"; cell (0, 0) holds 12.
float cellValue(int source, int target) {
  return static_cast<float>((source * 5 + target * 11 + 111) % 199 - 99) +
         0.25f * static_cast<float>(target % 4);
}

matrix_text::GainMatrix grid() {
  matrix_text::GainMatrix m(kCount, kCount, -100.0f, 100.0f);
  for (int t = 0; t < kCount; ++t)
    for (int s = 0; s < kCount; ++s) m.setCell(t, s, cellValue(s, t));
  return m;
}

// Host calls are counted from the record.
host::PanelInstance::Options recording() {
  host::PanelInstance::Options o;
  o.recordCalls = true;
  return o;
}

// The panel with the built-in settings, grown to 16 x 16 and given the grid
// through its store, as when a saved patch opens.
struct Panel {
  Panel()
      : audio(loadedPlugin("matrixpanel")),
        panel(loadedPlugin("matrixpanel"), audio.pins(), audio.values(), recording()) {
    panel.size = PanelSize{kCount * kColumnSpacing + 10, kCount * kRowSpacing + 10};
    panel.open(false);
    setCount("# Sources");
    setCount("# Targets");
    const int store = audio.pinByName("Matrix Value Store")->descriptionIndex;
    audio.values()[store].text = matrix_text::storedForm(grid());
    panel.pinChanged(store);
    panel.calls.reserve(64);
  }
  void setCount(const char* pin) {
    const int index = audio.pinByName(pin)->descriptionIndex;
    audio.values()[index].bits = kCount;
    panel.pinChanged(index);
  }
  host::AudioInstance audio;  // holds the pin list and the values both parts share
  host::PanelInstance panel;
};

void storeMatrix(benchmark::State& state) {
  Panel p;
  // A drag on cell (0, 0): every move stores and sends; moving one pixel up
  // and back keeps the value between 12 and 13.
  const int x = kColumnSpacing / 2, y = kRowSpacing / 2;
  p.panel.mouseDown(x, y);
  bool up = false;
  auto move = [&] {
    up = !up;
    p.panel.mouseMove(x, up ? y - 1 : y);
  };
  move();  // warm
  p.panel.clearCalls();
  size_t hostCalls = 0;
  const int64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    move();
    hostCalls += p.panel.calls.size();
    p.panel.clearCalls();
  }
  const double stores = static_cast<double>(state.iterations());
  state.counters[kAllocationsPerCall] =
      static_cast<double>(allocationCount() - allocationsBefore) / stores;
  state.counters[kHostCallsPerCall] = static_cast<double>(hostCalls) / stores;
}

void formatWithSnprintf(benchmark::State& state) {
  std::vector<float> values;
  for (int t = 0; t < kCount; ++t)
    for (int s = 0; s < kCount; ++s) values.push_back(cellValue(s, t));
  std::vector<char> text(values.size() * 48 + 1);
  for (auto _ : state) {
    char* out = text.data();
    char* const end = text.data() + text.size();
    for (float v : values) out += std::snprintf(out, static_cast<size_t>(end - out), "%.2f", v);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

void registerPanelBenchmarks() {
  benchmark::RegisterBenchmark("panel/storeMatrix", storeMatrix);
  benchmark::RegisterBenchmark("panel/snprintf", formatWithSnprintf);
  const std::string title =
      "Panel: storeMatrix with its sends / snprintf(\"%.2f\") of the 256 values (goal <= 1)";
  addSection({title, "grid", {"snprintf"}, "store"});
  addCell({title, "16 x 16", "storeMatrix", "panel/storeMatrix", {{"panel/snprintf", 1.0}}});
}

}  // namespace bench
