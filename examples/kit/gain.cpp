// Kit Gain, audio part: the pins, the output's status, and the two process
// functions (one while the input streams, one that settles and sleeps).
#include "gain.h"

#include "framework/pin_table.h"

bool Gain::describePin(int32_t index, PinDescription* desc) {
  return describeFromTable(
      index, desc,
      Pin<kPinInput, PT_SIGNAL>().member(&input).direction(PIN_IN).name("Input").defaultText("0"),
      // Seen by both parts: the panel shows and drags it, the audio part
      // gets its value and a status event for each change.
      Pin<kPinGain, PT_FLOAT>().member(&gain).direction(PIN_IN).name("Gain").defaultText("1").flags(
          PF_PANEL | PF_PANEL_AND_AUDIO),
      Pin<kPinOutput, PT_SIGNAL>().member(&output).direction(PIN_OUT).name("Output"),
      // The panel's own setting: no audio pin, no member.
      Pin<kPinDecimals, PT_LIST>()
          .direction(PIN_IN)
          .name("Decimal Places")
          .listText("0,1,2,3")
          .flags(PF_PANEL));
}

void Gain::onOpen() { announceOutput(); }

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
  if (settleCountdown <= 0) sleep();
}

// False for a window the buffers do not hold.
bool Gain::multiply(int32_t start, int32_t count) {
  if (input == nullptr || output == nullptr) return false;
  if (start < 0 || count <= 0 || int64_t{start} + count > getBlockSize()) return false;
  const float g = gain;
  for (int32_t k = start; k < start + count; ++k) output[k] = input[k] * g;
  return true;
}
