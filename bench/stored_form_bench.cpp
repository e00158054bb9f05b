// Stored-form reader row: readStoredForm on a store of a few megabytes whose
// items all lack their "(" (a damaged or hostile "Matrix Value Store"),
// beside the same reader on a well-formed store of the same length. Each
// item is scanned once, so the two take time in proportion to the text.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/allocation_count.h"
#include "bench/ratio_table.h"
#include "matrix_text/gain_matrix.h"
#include "matrix_text/stored_form.h"

namespace bench {
namespace {

// A header that announces more items than the text holds, so the reader
// goes through every one; the items name cells outside a 16 x 16 grid, so
// the matrix stays as it was and every pass does the same work.
std::string store(size_t length, bool withOpen) {
  std::string text = "(16,16,2147483647)";
  const std::string item = withOpen ? "(99,99,12.50)" : "99,99,12.50)";
  while (text.size() + item.size() <= length) text += item;
  return text;
}

void readStore(benchmark::State& state, int megabytes, bool withOpen) {
  const std::string text = store(static_cast<size_t>(megabytes) << 20, withOpen);
  matrix_text::GainMatrix m(16, 16, -100.0f, 100.0f);
  const int64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    matrix_text::readStoredForm(text.c_str(), m);
    benchmark::DoNotOptimize(m);
  }
  const double reads = static_cast<double>(state.iterations());
  state.counters[kAllocationsPerCall] =
      static_cast<double>(allocationCount() - allocationsBefore) / reads;
  state.counters[kHostCallsPerCall] = 0;
}

}  // namespace

void registerStoredFormBenchmarks() {
  const std::string title =
      "Stored-form reader: a store whose items lack \"(\" / a well-formed store of the same length (goal <= 2)";
  addSection({title, "store", {"well-formed"}, "read"});
  for (int megabytes : {1, 4}) {
    const std::string size = std::to_string(megabytes);
    benchmark::RegisterBenchmark(("storedForm/wellFormed/" + size).c_str(), readStore, megabytes,
                                 true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("storedForm/noOpen/" + size).c_str(), readStore, megabytes, false)
        ->Unit(benchmark::kMillisecond);
    addCell({title,
             size + " MB",
             "items without \"(\"",
             "storedForm/noOpen/" + size,
             {{"storedForm/wellFormed/" + size, 2.0}}});
  }
}

}  // namespace bench
