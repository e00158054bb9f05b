// Lifecycle checks: many instances at once, hundreds of open and close
// cycles (with the heap watched for blocks left behind), and every sample
// rate and block size a host may choose.
#include <memory>

#include "host/placed_module.h"
#include "validate/check_groups.h"
#include "validate/hooks.h"
#include "validate/session.h"
#if !defined(_WIN32)
#include "platform/gdi_standin.h"
#endif

namespace validate {
namespace {

// checkOpenClose picks a rate with uniform(0, 11), both ends included, so its upper bound must
// stay one less than the number of entries here.
const float kSampleRates[] = {8000.0f,  11025.0f, 16000.0f, 22050.0f,  32000.0f,  44100.0f,
                              48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f, 12345.678f};
// Powers of two stand next to sizes one below or above them (255, 256, 257), so loops that work in
// fixed groups of frames meet a remainder too.
const int kBlockSizes[] = {1,    2,    3,    5,    7,    16,   31,   64,   100,
                           127,  128,  255,  256,  257,  500,  511,  512,  1000,
                           1023, 1024, 2047, 2048, 4095, 4096, 4097, 8191, 8192};

// "%g" keeps six significant digits: 192000 prints in full, while 12345.678 reads "12345.7 Hz" in
// stages and reports.
std::string rateText(float rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", static_cast<double>(rate));
  return text;
}

// A few calls over the whole block and over windows inside it.
bool someCalls(CheckContext& ctx, host::AudioInstance& inst, const std::string& where) {
  const int b = inst.blockSize();
  // Each pair is a start and a frame count, and start plus count stays within b for each b from 1
  // up. With b = 7 the pairs are {0,7} twice, {2,5}, {0,1}, {6,1}, {0,0} and {3,4}; the empty
  // window is meant to be tried as well.
  const int windows[][2] = {{0, b},     {0, b}, {b / 3, b - b / 3},  {0, 1},
                            {b - 1, 1}, {0, 0}, {b / 2, (b + 1) / 2}};
  for (const auto& w : windows)
    if (!checkedProcess(ctx, inst, w[0], w[1], CallRules{}, where)) return false;
  return true;
}

void checkInstances(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  const int n = ctx.scaled(48);
  // Held by pointer, so a module keeps its address while the vector grows and while others are
  // erased from it.
  std::vector<std::unique_ptr<host::PlacedModule>> placed;
  ctx.stage("making and opening " + std::to_string(n) + " instances");
  for (int k = 0; k < n; ++k) {
    host::PlacedModule::Options options;
    options.audio.blockSize = 64;
    placed.push_back(std::make_unique<host::PlacedModule>(lib, options));
    placed.back()->open(ctx.chance(0.5));
    announceInputs(ctx, placed.back()->audio());
  }
  ctx.stage("processing every instance in turn");
  for (int round = 0; round < 8; ++round) {
    for (int k = 0; k < n; ++k) {
      host::AudioInstance& audio = placed[static_cast<size_t>(k)]->audio();
      if (ctx.chance(0.2)) randomiseInputs(ctx, audio);
      // The window must end within the block size of 64 set above: start 60 allows 0 to 4 frames,
      // start 63 allows 0 or 1.
      const int start = ctx.uniform(0, 63);
      if (!checkedProcess(ctx, audio, start, ctx.uniform(0, 64 - start), CallRules{},
                          "of instance " + std::to_string(k + 1) + " of " + std::to_string(n)))
        return;
      trimCalls(audio);
    }
  }
  ctx.stage("closing the instances in random order");
  while (!placed.empty()) {
    const size_t k = static_cast<size_t>(ctx.uniform(0, static_cast<int>(placed.size()) - 1));
    // Erasing destroys the module at once and moves the later ones down, so from here on an index
    // no longer matches the instance number used in the stage before.
    placed.erase(placed.begin() + static_cast<long>(k));
    if (!placed.empty()) {
      // A survivor picked at random must still process a full block, which would show state that
      // the closed instance shared with it.
      host::AudioInstance& audio =
          placed[static_cast<size_t>(ctx.uniform(0, static_cast<int>(placed.size()) - 1))]->audio();
      if (!checkedProcess(ctx, audio, 0, 64, CallRules{}, "after another instance closed")) return;
    }
  }
}

void checkOpenClose(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  std::string why;
  // If the hooks cannot be installed the cycles still run and their blocks are still checked; just
  // the heap count is dropped, with the reason in a note.
  const bool counting = hooks::install(ctx.libraryPath(), &why);
  const int cycles = ctx.scaled(300);
  const int warmUp = 10;
  long liveAfterWarmUp = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (cycle % 25 == 0) ctx.stage("open and close cycle " + std::to_string(cycle + 1));
    // Read at the top of cycle 10, after ten whole cycles, so memory the library sets up once and
    // keeps is not counted as growth. The previous module is already destroyed here, as it is at
    // the second reading after the loop; both readings must be taken with no module of this loop
    // alive.
    if (cycle == warmUp) liveAfterWarmUp = hooks::liveAllocations();
    host::PlacedModule::Options options;
    options.audio.sampleRate = kSampleRates[ctx.uniform(0, 11)];
    options.audio.blockSize = ctx.uniform(1, 1024);
    options.withPanel = cycle % 4 == 0;
    host::PlacedModule placed(lib, options);
    placed.open(ctx.chance(0.5));
    host::AudioInstance& audio = placed.audio();
    audio.announceInputs();
    if (ctx.chance(0.5)) randomiseInputs(ctx, audio);
    const int b = audio.blockSize();
    // The second block runs only if the first passes, and a failure in either ends the whole check
    // before the heap is compared.
    if (!checkedProcess(ctx, audio, 0, b, CallRules{}, "in cycle " + std::to_string(cycle + 1)) ||
        !checkedProcess(ctx, audio, 0, b, CallRules{}, "in cycle " + std::to_string(cycle + 1)))
      return;
#if !defined(_WIN32)
    platform::clearGdiRecords();  // the stand-in's log is not a leak
#endif
  }
  if (!counting) {
    ctx.note("heap blocks not counted: " + why);
    return;
  }
  // With 300 cycles this is the growth over the 290 after warm-up. Zero or a negative number
  // passes; the note below gives the figure in each case.
  const long grown = hooks::liveAllocations() - liveAfterWarmUp;
  if (grown > 0)
    ctx.issue(std::to_string(grown) + " heap blocks left allocated over " +
              std::to_string(cycles - warmUp) + " open and close cycles");
  ctx.note("heap blocks alive after the cycles: " + std::to_string(grown) + " more than after " +
           std::to_string(warmUp));
}

void checkSampleRates(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  for (float rate : kSampleRates) {
    ctx.stage("at " + rateText(rate));
    host::AudioInstance::Options options;
    options.sampleRate = rate;
    options.blockSize = 512;
    host::AudioInstance inst(lib, options);
    // Declared after the instance it is given, so it is destroyed before that instance.
    StatusWatch watch(ctx, inst);
    openAndAnnounce(ctx, inst);
    randomiseInputs(ctx, inst);
    // A failure leaves this rate's loop alone; the remaining rates are still tried.
    for (int k = 0; k < 8; ++k)
      if (!someCalls(ctx, inst, "at " + rateText(rate))) break;
  }
}

void checkBlockSizes(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  for (int size : kBlockSizes) {
    ctx.stage("block size " + std::to_string(size));
    host::AudioInstance::Options options;
    options.blockSize = size;
    host::AudioInstance inst(lib, options);
    StatusWatch watch(ctx, inst);
    openAndAnnounce(ctx, inst);
    randomiseInputs(ctx, inst);
    // Small blocks carry few frames per round, so they get more rounds. Size 1 gives 6 frames a
    // round, 240 in 40 rounds; size 512 gives 1624 a round, 6496 in 4.
    const int rounds = size < 64 ? 40 : 4;
    for (int k = 0; k < rounds; ++k)
      if (!someCalls(ctx, inst, "with block size " + std::to_string(size))) break;
  }
}

}  // namespace

// The check functions have internal linkage, so a new one in this file runs only once it is
// entered in this table.
std::vector<Check> lifecycleChecks() {
  return {
      {"lifecycle.instances", 3, 120, &checkInstances,
       "many instances open at once, processed in turn, closed in any order"},
      {"lifecycle.open-close", 3, 180, &checkOpenClose,
       "hundreds of open and close cycles, no heap block left behind"},
      {"lifecycle.sample-rates", 3, 120, &checkSampleRates,
       "sample rates from 8000 to 192000 Hz and 12345.678 Hz"},
      {"lifecycle.block-sizes", 3, 120, &checkBlockSizes,
       "block sizes from 1 to 8192, odd ones included"},
  };
}

// Hands out the static table itself, valid for the whole run and not to be freed. The count is
// written without a test, so it must not be null.
const float* sampleRatesForChecks(int* count) {
  *count = static_cast<int>(sizeof kSampleRates / sizeof kSampleRates[0]);
  return kSampleRates;
}

const int* blockSizesForChecks(int* count) {
  *count = static_cast<int>(sizeof kBlockSizes / sizeof kBlockSizes[0]);
  return kBlockSizes;
}

}  // namespace validate
