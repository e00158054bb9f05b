// ZR_Matrix16X16: route slots from matrix text, output status, and the choice
// of process function. The mixing itself is in matrix_mixing.cpp (its AVX
// body in matrix_mixing_avx.cpp).
#include "matrix_mixer/matrix_mixer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "framework/pin_table.h"
#include "matrix_text/item_text.h"

namespace {

const char* const kSourceNames[MatrixMixer::kChannels] = {
    "Source 1",  "Source 2",  "Source 3",  "Source 4",  "Source 5",  "Source 6",
    "Source 7",  "Source 8",  "Source 9",  "Source 10", "Source 11", "Source 12",
    "Source 13", "Source 14", "Source 15", "Source 16"};
const char* const kTargetNames[MatrixMixer::kChannels] = {
    "Target 1",  "Target 2",  "Target 3",  "Target 4",  "Target 5",  "Target 6",
    "Target 7",  "Target 8",  "Target 9",  "Target 10", "Target 11", "Target 12",
    "Target 13", "Target 14", "Target 15", "Target 16"};

int channelOrNoRoute(int index) {
  return index >= 0 && index < MatrixMixer::kChannels ? index : matrix_mixing::kNoRoute;
}

}  // namespace

bool MatrixMixer::describePin(int32_t index, PinDescription* desc) {
  return describeFromTable(
      index, desc,
      Pin<kPinMatrixArrayIn, PT_TEXT>()
          .member(&matrixText)
          .direction(PIN_IN)
          .name("Matrix Array In")
          .flags(PF_PANEL | PF_PANEL_AND_AUDIO),
      PinRun<kPinFirstSource, kChannels, PT_SIGNAL>()
          .members(sourceIn)
          .direction(PIN_IN)
          .names(kSourceNames)
          .defaultText("0"),
      PinRun<kPinFirstTarget, kChannels, PT_SIGNAL>().members(targetOut).direction(PIN_OUT).names(
          kTargetNames));
}
static_assert(MatrixMixer::kPinFirstTarget + MatrixMixer::kChannels == MatrixMixer::kPinCount,
              "the targets are the last pins");

void MatrixMixer::onOpen() {
  setProcessFunction<&MatrixMixer::mixStreaming>();
  if (matrix_mixing::processorRunsSse()) {
    useSse = true;
    useAvx = matrix_mixing::processorRunsAvx();
    useAvx512 = matrix_mixing::processorRunsAvx512();
    setProcessFunction<&MatrixMixer::mixStreamingSse>();
  }
}

void MatrixMixer::onPinStatus(AudioPin* pin) {
  if (pin != nullptr && pin->index == kPinMatrixArrayIn) readMatrixMessage();
  const int32_t status = outputStatus();
  announceOutputs(status);
  chooseProcessFunction(status);
}

// Streaming when one of the header's sources streams; sources above S are
// not looked at.
int32_t MatrixMixer::outputStatus() {
  for (int s = 0; s < headerSources; ++s)
    if (pin(kPinFirstSource + s).status == STATUS_STREAMING) return STATUS_STREAMING;
  return STATUS_ONCE;
}

void MatrixMixer::announceOutputs(int32_t status) {
  for (int t = 0; t < headerTargets; ++t) {
    const int32_t clock = getSampleClock();
    pin(kPinFirstTarget + t).sendStatus(clock, status);
  }
}

void MatrixMixer::chooseProcessFunction(int32_t status) {
  if (status == STATUS_STREAMING) {
    if (useSse) setProcessFunction<&MatrixMixer::mixStreamingSse>();
    else setProcessFunction<&MatrixMixer::mixStreaming>();
    return;
  }
  settleCountdown = getBlockSize();
  if (useSse) setProcessFunction<&MatrixMixer::mixSettlingSse>();
  else setProcessFunction<&MatrixMixer::mixSettling>();
}

// The grouping is redone here, where a message may change the slots, so that
// a process call only reads it.
void MatrixMixer::readMatrixMessage() {
  readRouteSlots();
  matrix_mixing::groupByTarget(routes(), targetRoutes);
}

void MatrixMixer::readRouteSlots() {
  if (matrixText == nullptr) return;
  const char* text = matrixText;
  if (text[0] == 'A') return readItems(text, 1);
  if (text[0] != 'R') return;  // also the empty text

  expectedCount = 0;
  const matrix_text::ResetHeader header = matrix_text::readResetHeader(text);
  headerSources = header.sources;
  headerTargets = header.targets;
  expectedCount = header.count;
  if (!header.accepted()) return rejectHeader();
  // The count comes from outside: it may decide how many slots are read, but
  // not that the mixer reserves gigabytes. Items past the cap route nothing.
  const int slots = std::min(expectedCount, kMaxRouteSlots);
  if (slots > routeCapacity && !growRoutes(slots)) {
    // No room: nothing routes until the next accepted reset message.
    expectedCount = 0;
  }
  receivedCount = 0;
  readItems(text, header.end);
}

// No routes; every output announced since the arrays last grew has changed
// once, to silence.
void MatrixMixer::rejectHeader() {
  releaseRoutes();
  expectedCount = 0;
  headerSources = 0;
  headerTargets = 0;
  receivedCount = 0;
  for (int t = 0; t < grownTargets; ++t) {
    const int32_t clock = getSampleClock();
    pin(kPinFirstTarget + t).sendStatus(clock, STATUS_ONCE);
  }
  grownTargets = 0;
}

bool MatrixMixer::growRoutes(int count) {
  releaseRoutes();
  grownTargets = headerTargets;
  try {
    // Left uninitialised: filledSlots says which slots hold routes.
    routeSource.reset(new int[static_cast<size_t>(count)]);
    routeTarget.reset(new int[static_cast<size_t>(count)]);
    routeGain.reset(new float[static_cast<size_t>(count)]);
  } catch (const std::bad_alloc&) {
    releaseRoutes();
    return false;
  }
  routeCapacity = count;
  return true;
}

void MatrixMixer::releaseRoutes() {
  routeSource.reset();
  routeTarget.reset();
  routeGain.reset();
  routeCapacity = 0;
  filledSlots = 0;
}

void MatrixMixer::readItems(const char* text, size_t start) {
  matrix_text::WireItemReader items(std::string_view(text), start);
  matrix_text::WireItem item;
  while (receivedCount < expectedCount && items.next(item)) {
    if (receivedCount < routeCapacity) storeItem(receivedCount, item);
    ++receivedCount;  // counted whether or not all of it was read
  }
}

// The fields an item holds go into its slot; a slot's first write since the
// arrays grew starts it as no route, so fields an item lacks route nothing.
void MatrixMixer::storeItem(int slot, const matrix_text::WireItem& item) {
  for (; filledSlots <= slot; ++filledSlots) {
    routeSource[filledSlots] = matrix_mixing::kNoRoute;
    routeTarget[filledSlots] = matrix_mixing::kNoRoute;
    routeGain[filledSlots] = 0.0f;
  }
  if (item.fieldsRead >= 1) routeSource[slot] = channelOrNoRoute(item.source);
  if (item.fieldsRead >= 2) routeTarget[slot] = channelOrNoRoute(item.target);
  if (item.fieldsRead >= 3)
    routeGain[slot] = matrix_text::toSingle(item.value * static_cast<double>(kGainPerUnit));
}

matrix_mixing::MixRoutes MatrixMixer::routes() const {
  return {routeSource.get(), routeTarget.get(), routeGain.get(),
          std::min(expectedCount, filledSlots)};
}

void MatrixMixer::mixStreaming(int32_t start, int32_t count) {
  matrix_mixing::mixPlain(buffers(), routes(), start, count);
}

void MatrixMixer::mixVector(int32_t start, int32_t count) {
  using matrix_mixing::VectorBody;
  const VectorBody body = useAvx512 ? VectorBody::sixteenWide
                          : useAvx  ? VectorBody::eightWide
                                    : VectorBody::fourWide;
  matrix_mixing::mixVector(buffers(), routes(), targetRoutes, bufferLayout, body, start, count);
}

void MatrixMixer::mixStreamingSse(int32_t start, int32_t count) { mixVector(start, count); }

void MatrixMixer::mixSettling(int32_t start, int32_t count) {
  matrix_mixing::mixPlain(buffers(), routes(), start, count);
  settle(count);
}

void MatrixMixer::mixSettlingSse(int32_t start, int32_t count) {
  mixVector(start, count);
  settle(count);
}

// One block's worth of samples with the new matrix, then sleep. A host may
// go on calling after it was asked to sleep; the countdown stops at the int
// limits instead of wrapping round to a positive count.
void MatrixMixer::settle(int32_t count) {
  const int64_t left = int64_t{settleCountdown} - count;
  settleCountdown = static_cast<int>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
  if (settleCountdown <= 0) sleep();
}
