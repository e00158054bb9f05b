// A 2230 module that keeps time with calls it schedules for itself: a click
// (one sample of 1.0) every "Interval" samples, from the sample clock at open.
// Each click is a scheduleCall for the click's own sample; the process
// function writes the click at the first sample of the call that follows the
// call event, so a click lands on its sample only where the host splits the
// process call at the event's time.
#include "framework/audio_module.h"
#include "framework/entry.h"
#include "framework/pin_table.h"

namespace {

class ClickModule : public AudioModule {
 public:
  using AudioModule::AudioModule;

  enum : int32_t { kPinInterval = 0, kPinClick = 1 };

  bool describePin(int32_t index, PinDescription* desc) override {
    return describeFromTable(
        index, desc,
        Pin<kPinInterval, PT_INT>()
            .member(&interval)
            .direction(PIN_IN)
            .name("Interval")
            .defaultText("100"),
        Pin<kPinClick, PT_SIGNAL>().member(&click).direction(PIN_OUT).name("Click"));
  }

  void onOpen() override {
    setProcessFunction<&ClickModule::render>();
    nextClick = getSampleClock();
    scheduleCall<&ClickModule::clickNow>(nextClick);
    pin(kPinClick).sendStatus(getSampleClock(), STATUS_STREAMING);
  }

  // The call event of the click due now; the next one is counted from this
  // one's own time, so a late delivery does not move the clicks after it.
  void clickNow() {
    clickDue = true;
    nextClick = static_cast<int32_t>(static_cast<uint32_t>(nextClick) +
                                     static_cast<uint32_t>(interval > 0 ? interval : 1));
    scheduleCall<&ClickModule::clickNow>(nextClick);
  }

  void render(int32_t start, int32_t count) {
    if (click == nullptr || start < 0 || count <= 0 || count > getBlockSize() - start) return;
    for (int32_t k = 0; k < count; ++k) click[start + k] = 0.0f;
    if (clickDue) click[start] = 1.0f;
    clickDue = false;
  }

  int32_t interval = 100;  // samples between clicks; less than 1 counts as 1
  float* click = nullptr;

 private:
  int32_t nextClick = 0;
  bool clickDue = false;
};

}  // namespace

const ModuleIdentity moduleIdentity =
    ModuleIdentity()
        .name("Clicks")
        .uniqueId("clicks fixture")
        .about("Clicks v1\na click every Interval samples, from scheduled calls\n")
        .flags(0);

const ModuleParts moduleParts = ModuleParts().audioPart<ClickModule>();
