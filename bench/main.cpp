// patchloom_bench: every module beside its baselines, then the tables of
// ratios. The runs themselves are shown on standard error, the tables on
// standard output. Exits with 1 when no benchmark ran or one stopped with an
// error.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <iostream>

#include "bench/ratio_table.h"

namespace bench {
void registerMixerBenchmarks();
void registerOscillatorBenchmarks();
void registerClockBenchmarks();
void registerPanelBenchmarks();
void registerStoredFormBenchmarks();
}  // namespace bench

int main(int argc, char** argv) {
  // A process call runs on the host's one audio thread; the baseline gets
  // one thread too.
  openblas_set_num_threads(1);
  bench::registerMixerBenchmarks();
  bench::registerOscillatorBenchmarks();
  bench::registerClockBenchmarks();
  bench::registerPanelBenchmarks();
  bench::registerStoredFormBenchmarks();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTables(std::cout);
  benchmark::Shutdown();
  // A smoke run fails on a benchmark that could not run, never on a time.
  return ran > 0 && reporter.errors() == 0 ? 0 : 1;
}
