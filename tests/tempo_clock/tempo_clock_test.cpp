// BPM Clock2 as the host sees it: identity, pins, open, and the held outputs'
// fill rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "host/audio_instance.h"
#include "host/pe_image.h"
#include "tests/tempo_clock/clock_run.h"

using namespace clock_test;

namespace {

constexpr float kSentinel = -7.0f;

// Marks `count` samples of an output from `start`, to see what a call writes.
void mark(ClockRun& r, int pin, int start, int count) {
  for (int k = 0; k < count; ++k) r.inst.buffer(pin)[start + k] = kSentinel;
}

// How many of `count` samples from `start` the module wrote, all with `level`.
int writtenWith(ClockRun& r, int pin, int start, int count, float level) {
  int written = 0;
  for (int k = 0; k < count; ++k) {
    const float v = r.inst.buffer(pin)[start + k];
    if (v == kSentinel) continue;
    EXPECT_EQ(v, level) << "pin " << pin << " sample " << start + k;
    ++written;
  }
  return written;
}

}  // namespace

TEST(Identity, OtherIndicesAndPanelRequestsAnswerNothing) {
  const host::PluginLibrary& lib = clockLibrary();
  ModuleProperties props;
  std::memset(&props, 0x5A, sizeof props);
  EXPECT_EQ(lib.getModuleProperties(1, &props), 0);
  EXPECT_EQ(props.sdkVersion, 2230);  // written whatever the index
  EXPECT_EQ(props.flags, 0x5A5A5A5A);
  EXPECT_EQ(lib.makeModule(0, MODULE_TYPE_PANEL, nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.makeModule(1, MODULE_TYPE_AUDIO, nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.makeModule(0, 3, nullptr, nullptr), nullptr);
}

TEST(Pins, FiveDescriptionsAsTheHostReadsThem) {
  ClockRun r(ClockSetup{});
  const auto& pins = r.inst.pins();
  ASSERT_EQ(pins.size(), 5u);
  const char* outputs[] = {"Pulse Out", "Bar Start", "Tempo Out", "Transport Run"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(outputs[i]);
    EXPECT_EQ(pins[i].name, outputs[i]);
    EXPECT_EQ(pins[i].desc.direction, PIN_OUT);
    EXPECT_EQ(pins[i].desc.dataType, PT_SIGNAL);
    EXPECT_EQ(pins[i].desc.defaultText, nullptr);
    EXPECT_EQ(pins[i].desc.listText, nullptr);
    EXPECT_EQ(pins[i].desc.flags, 0);
    EXPECT_EQ(pins[i].desc.reserved7, 0);
    EXPECT_EQ(pins[i].audioIndex, i);
    // The member is the pin's buffer word: the host's buffer address is in it.
    ASSERT_NE(pins[i].desc.variable, nullptr);
    EXPECT_EQ(*static_cast<float**>(pins[i].desc.variable), r.inst.buffer(i));
  }
  const host::PinInfo& divide = pins[kPulseDividePin];
  EXPECT_EQ(divide.name, "Pulse Divide");
  EXPECT_EQ(divide.desc.direction, PIN_IN);
  EXPECT_EQ(divide.desc.dataType, PT_LIST);
  EXPECT_EQ(divide.defaultText, "4");
  EXPECT_EQ(divide.listText, "64=64,32=32,24=24,16=16,12=12,8=8,6=6,4=4,3=3,2=2,1=1");
  EXPECT_EQ(divide.desc.flags, 0);
  EXPECT_NE(divide.desc.variable, nullptr);
  // Eleven entries, highest first, each value its own label.
  const host::ListText list = host::parseListText(divide.listText);
  const int values[] = {64, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1};
  ASSERT_EQ(list.items.size(), 11u);
  for (size_t k = 0; k < 11; ++k) {
    EXPECT_EQ(list.items[k].value, values[k]);
    EXPECT_EQ(list.items[k].label, std::to_string(values[k]));
  }
}

TEST(Pins, DescribingAnIndexPastTheTableAnswersFalseAndLeavesTheRecord) {
  ClockRun r(ClockSetup{});
  for (int index : {5, 6, -1, 1000}) {
    PinDescription d;
    std::memset(&d, 0xAB, sizeof d);
    PinDescription before = d;
    EXPECT_EQ(r.inst.dispatch(AM_DESCRIBE_PIN, index, 0, &d), 0) << index;
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << index;
  }
}

TEST(Open, InstallsTheClockBuildsThePinsThenAnnouncesTempoOutTen) {
  host::AudioInstance::Options recording;
  recording.recordCalls = true;
  host::AudioInstance inst(clockLibrary(), recording);
  inst.bufferClock = 5000;
  const ProcessEntry before = inst.plug()->process;
  inst.open();
  std::vector<int32_t> opcodes;
  for (const host::HostCall& c : inst.calls) opcodes.push_back(c.opcode);
  EXPECT_EQ(opcodes, (std::vector<int32_t>{AH_PROCESS_CHANGED, AH_GET_PIN_COUNT,
                                           AH_GET_SAMPLE_CLOCK, AH_SET_PIN_STATUS}));
  EXPECT_NE(inst.plug()->process, before);
  const host::HostCall& status = inst.calls.back();
  EXPECT_EQ(status.index, kTempoOut);
  EXPECT_EQ(status.value, STATUS_ONCE);
  EXPECT_EQ(status.ptr, 5000);
}

TEST(Open, TempoOutHoldsTenAndTheOthersZeroUntilTheFirstTimeInformation) {
  ClockSetup s;
  s.transport.available = false;
  ClockRun r(s);
  ASSERT_EQ(r.announced.size(), 1u);
  r.block(64);
  // The first edge is at sample 0: Pulse Out and Bar Start rise there.
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(r.inst.buffer(kTempoOut)[k], 10.0f);
    EXPECT_EQ(r.inst.buffer(kTransportRun)[k], 0.0f);
    EXPECT_EQ(r.inst.buffer(kPulseOut)[k], 0.5f);
    EXPECT_EQ(r.inst.buffer(kBarStart)[k], 0.5f);
  }
  EXPECT_TRUE(r.announcedOn(kTransportRun).empty());
  EXPECT_EQ(r.announcedOn(kTempoOut).size(), 1u);
}

TEST(Open, WithoutAHostCallbackTheClockStillRunsItsCalls) {
  ClockSetup s;
  s.withCallback = false;
  ClockRun r(s);
  // No host to tell of the new process function: call it from the plug.
  AudioPlug* plug = r.inst.plug();
  plug->process(plug->object, 0, 4096);
  // No pin table and no host: the buffers named in the members still fill,
  // at the 120 beats-per-minute fallback.
  EXPECT_EQ(r.inst.buffer(kTempoOut)[0], 10.0f);
  EXPECT_EQ(r.inst.buffer(kPulseOut)[2756], 0.5f);
  EXPECT_EQ(r.inst.buffer(kPulseOut)[2757], 0.0f);
  EXPECT_TRUE(r.announced.empty());
  EXPECT_TRUE(r.inst.calls.empty());
}

// A pin whose level changes writes it into exactly one block of samples
// spread over the calls, then leaves the buffer alone; the same level again
// neither announces nor restarts the fill.
struct FillCase {
  const char* name;
  bool timeInfo;  // with tempo 100, Tempo Out is 10.0 again at the first edge
};

class HeldAfterChange : public ::testing::TestWithParam<FillCase> {};

TEST_P(HeldAfterChange, WritesExactlyOneBlockThenNothing) {
  ClockSetup s;
  s.blockSize = 1024;
  s.transport.available = GetParam().timeInfo;
  s.transport.tempo = 100.0;
  ClockRun r(s);
  const int expected[] = {300, 300, 300, 124, 0, 0, 0};
  for (int wanted : expected) {
    mark(r, kTempoOut, 0, 300);
    r.block(300);
    EXPECT_EQ(writtenWith(r, kTempoOut, 0, 300, 10.0f), wanted);
  }
  EXPECT_EQ(r.announcedOn(kTempoOut).size(), 1u);  // only at open
  EXPECT_TRUE(r.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(HeldOutputPin, HeldAfterChange,
                         ::testing::Values(FillCase{"NoTimeInformation", false},
                                           FillCase{"SameLevelFromTempo100", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class NeverChanged : public ::testing::TestWithParam<int> {};

TEST_P(NeverChanged, WritesTwoHundredZerosWhateverTheBlockSize) {
  ClockSetup s;
  s.blockSize = GetParam();
  ClockRun r(s);  // stopped transport: Transport Run stays 0.0
  int total = 0;
  for (int call = 0; call < 200 / s.blockSize + 5; ++call) {
    mark(r, kTransportRun, 0, s.blockSize);
    r.block(s.blockSize);
    const int written = writtenWith(r, kTransportRun, 0, s.blockSize, 0.0f);
    EXPECT_EQ(written, std::max(0, std::min(s.blockSize, 200 - total))) << "call " << call;
    total += written;
  }
  EXPECT_EQ(total, 200);
  EXPECT_TRUE(r.announcedOn(kTransportRun).empty());
}

INSTANTIATE_TEST_SUITE_P(HeldOutputPin, NeverChanged,
                         ::testing::Values(1, 64, 150, 199, 200, 1024, 4096));

TEST(HeldOutputPin, AChangeFillsFromItsSampleAcrossTheCallBoundary) {
  ClockSetup s;
  s.blockSize = 2000;
  s.transport.available = false;  // edges at 0, 2757, 5513 (fallback half period)
  ClockRun r(s);
  r.block(2000);  // rising edge at 0 fills all 2000 samples
  mark(r, kPulseOut, 0, 2000);
  r.block(2000);  // falling edge at 2757 = sample 757 of this call
  EXPECT_EQ(writtenWith(r, kPulseOut, 0, 757, 0.5f), 0);
  EXPECT_EQ(writtenWith(r, kPulseOut, 757, 1243, 0.0f), 1243);
  mark(r, kPulseOut, 0, 2000);
  r.block(2000);  // the fill goes on for 757 more; rising edge at 5513 = sample 1513
  EXPECT_EQ(writtenWith(r, kPulseOut, 0, 757, 0.0f), 757);
  EXPECT_EQ(writtenWith(r, kPulseOut, 757, 756, 0.0f), 0);
  EXPECT_EQ(writtenWith(r, kPulseOut, 1513, 487, 0.5f), 487);
}

TEST(HeldOutputPin, ABlockSizeSetLaterIsWhatTheNextChangeFills) {
  ClockSetup s;
  s.blockSize = 512;
  s.transport.available = false;
  ClockRun r(s);
  r.block(512);
  r.inst.setBlockSize(4096);
  r.block(2245);  // ends just before the falling edge at 2757
  mark(r, kPulseOut, 0, 4096);
  r.block(4096);  // falling at its first sample, rising at 5513 = sample 2756
  EXPECT_EQ(writtenWith(r, kPulseOut, 0, 2756, 0.0f), 2756);
  EXPECT_EQ(writtenWith(r, kPulseOut, 2756, 1340, 0.5f), 1340);
  EXPECT_TRUE(r.guardsIntact());
}
