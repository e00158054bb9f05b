// A 2230 module that notices when two of its requests run at once in one
// loaded library: each process call marks the library busy for a while and
// counts the calls that found it busy already. "Overlaps" carries the count.
// The count lives in the library, as the framework's own per-library
// records do, so a private copy of the library has its own.
#include <atomic>
#include <chrono>

#include "framework/audio_module.h"
#include "framework/entry.h"
#include "framework/pin_table.h"

namespace {

std::atomic<int> busy{0};
std::atomic<int> overlaps{0};

class OverlapModule : public AudioModule {
 public:
  using AudioModule::AudioModule;

  bool describePin(int32_t index, PinDescription* desc) override {
    return describeFromTable(index, desc,
                             Pin<0, PT_SIGNAL>().member(&out).direction(PIN_OUT).name("Overlaps"));
  }

  void onOpen() override {
    setProcessFunction<&OverlapModule::render>();
    pin(0).sendStatus(getSampleClock(), STATUS_STREAMING);
  }

  void render(int32_t start, int32_t count) {
    if (busy.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Long enough that two threads calling at once meet inside.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    busy.fetch_sub(1);
    if (out == nullptr || start < 0 || count <= 0 || count > getBlockSize() - start) return;
    const float seen = static_cast<float>(overlaps.load());
    for (int32_t k = 0; k < count; ++k) out[start + k] = seen;
  }

  float* out = nullptr;
};

}  // namespace

const ModuleIdentity moduleIdentity = ModuleIdentity()
                                          .name("Overlap Probe")
                                          .uniqueId("overlap probe fixture")
                                          .about("Overlap Probe v1\ncounts requests that meet\n")
                                          .flags(0);

const ModuleParts moduleParts = ModuleParts().audioPart<OverlapModule>();
