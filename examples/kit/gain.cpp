// Kit Gain, audio part: the pins, the output's status, and the two process
// functions (one while the input streams, one that settles and sleeps).
#include "gain.h"

#include "framework/pin_table.h"

bool Gain::describePin(int32_t index, PinDescription* desc) {
  return describeFromTable(
      index, desc,
      Pin<kPinInput>()
          .member(&input)
          .direction(PIN_IN)
          .dataType(PT_SIGNAL)
          .name("Input")
          .defaultText("0"),
      // Seen by both parts: the panel shows and drags it, the audio part
      // gets its value and a status event for each change.
      Pin<kPinGain>()
          .member(&gain)
          .direction(PIN_IN)
          .dataType(PT_FLOAT)
          .name("Gain")
          .defaultText("1")
          .flags(PF_PANEL | PF_PANEL_AND_AUDIO),
      Pin<kPinOutput>().member(&output).direction(PIN_OUT).dataType(PT_SIGNAL).name("Output"),
      // The panel's own setting: no audio pin, no member.
      Pin<kPinDecimals>()
          .direction(PIN_IN)
          .dataType(PT_LIST)
          .name("Decimal Places")
          .listText("0,1,2,3")
          .flags(PF_PANEL));
}

void Gain::open() {
  AudioModule::open();
  announceOutput();
}

// Every input change comes here: a new value of a static input, an input
// that starts or stops streaming, a new gain.
void Gain::onPinStatus(AudioPin*) { announceOutput(); }

void Gain::announceOutput() {
  AudioPin& out = pin(kPinOutput);
  if (pin(kPinInput).status == STATUS_STREAMING) {
    // A new gain changes nothing the host must hear of: it reads every sample.
    if (!outputStreams) out.sendStatus(getSampleClock(), STATUS_STREAMING);
    outputStreams = true;
    setProcessFunction<&Gain::processStreaming>();
    return;
  }
  out.sendStatus(getSampleClock(), STATUS_ONCE);
  outputStreams = false;
  settleCountdown = getBlockSize();
  setProcessFunction<&Gain::processSettling>();
}

void Gain::processStreaming(int32_t start, int32_t count) { multiply(start, count); }

// One block's worth of samples with the new value, then sleep: the whole
// buffer holds it, and the host keeps it while no process call comes.
void Gain::processSettling(int32_t start, int32_t count) {
  if (!multiply(start, count)) return;
  // A host may go on calling after it was asked to sleep; the countdown
  // stays at or below 0 instead of running on.
  if (settleCountdown > 0) settleCountdown -= count;
  if (settleCountdown <= 0) callHost(AH_SLEEP);
}

// False for a window the buffers do not hold.
bool Gain::multiply(int32_t start, int32_t count) {
  if (input == nullptr || output == nullptr) return false;
  if (start < 0 || count <= 0 || int64_t{start} + count > getBlockSize()) return false;
  const float g = gain;
  for (int32_t k = start; k < start + count; ++k) output[k] = input[k] * g;
  return true;
}
