// The unisonosc library as the host meets it: identity, instances, pins,
// open, and the status it reports for its output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "host/pe_image.h"
#include "tests/unison_oscillator/oscillator_under_test.h"

using host::HostCall;
using U = UnisonOscillator;

namespace {

// Keeps only the opcodes, in call order, so that one vector comparison checks which host calls
// were made, how many and in what sequence. Their arguments need checks of their own.
std::vector<int32_t> opcodesOf(const std::vector<HostCall>& calls) {
  std::vector<int32_t> out;
  for (const HostCall& c : calls) out.push_back(c.opcode);
  return out;
}

}  // namespace

TEST(UnisonModule, OtherIndicesAnswerZeroButStillGetTheVersion) {
  ModuleProperties props;
  std::memset(&props, 0x5A, sizeof props);
  EXPECT_EQ(unisonLibrary().getModuleProperties(1, &props), 0);
  EXPECT_EQ(props.sdkVersion, 2120);
  // The version field is the one write allowed. Putting the pattern back over it lets the sweep
  // below cover the whole struct, so a write to another field shows up as a byte that differs from
  // 0x5A.
  std::memset(&props.sdkVersion, 0x5A, sizeof props.sdkVersion);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&props);
  for (size_t i = 0; i < sizeof props; ++i) EXPECT_EQ(bytes[i], 0x5A) << "byte " << i;
}

TEST(UnisonModule, MakesOnlyAudioInstancesAtIndexZero) {
  const host::PluginLibrary& lib = unisonLibrary();
  // Each refused call gets just one argument wrong: here the type at a valid index, on the next
  // line the index with a valid type. A null result can then be put down to that argument.
  for (int type : {0, 2, 3, -1}) EXPECT_EQ(lib.makeModule(0, type, nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.makeModule(1, MODULE_TYPE_AUDIO, nullptr, nullptr), nullptr);
  ModulePlug* made = lib.makeModule(0, MODULE_TYPE_AUDIO, nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(asAudioPlug(made)->plugVersion, 1);
  // No Oscillator owns this instance, so the test closes it itself.
  EXPECT_EQ(asAudioPlug(made)->dispatch(made, AM_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST(UnisonModule, HasNoProcessRecord) {
  Oscillator osc;
  osc.open();
  EXPECT_EQ(osc.inst.dispatch(AM_GET_PROCESS_RECORD), 0);
}

TEST(UnisonModule, DescribesItsThirteenPins) {
  Oscillator osc;
  // The expected variable addresses are taken from this instance's own record, so a pin bound to
  // the wrong member, or to another instance, fails. The pins are described here before open is
  // called.
  const U& m = osc.state();
  const char* offsets = "0.01=1,0.02=2,0.03=3,0.04=4,0.05=5,0.06=6,0.07=7,0.08=8,0.09=9,0.1=10";
  struct Expected {
    const char* name;
    int32_t direction, type;
    const char* defaultText;
    const char* listText;
    const void* member;
  } expected[] = {
      {"Pitch", PIN_IN, PT_SIGNAL, "0", nullptr, &m.pitchIn},
      {"Detune", PIN_IN, PT_SIGNAL, "5", nullptr, &m.detuneIn},
      {"Pwm", PIN_IN, PT_SIGNAL, "5", nullptr, &m.pwmIn},
      {"Voices", PIN_IN, PT_LIST, "1", "1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8", &m.voiceCount},
      {"Waveform", PIN_IN, PT_LIST, "1", "Saw=1,Ramp=2,Pulse=3", &m.waveform},
      {"Voice 2 Offset", PIN_PROPERTY, PT_LIST, "1", offsets, &m.voiceOffset[0]},
      {"Voice 3 Offset", PIN_PROPERTY, PT_LIST, "2", offsets, &m.voiceOffset[1]},
      {"Voice 4 Offset", PIN_PROPERTY, PT_LIST, "3", offsets, &m.voiceOffset[2]},
      {"Voice 5 Offset", PIN_PROPERTY, PT_LIST, "4", offsets, &m.voiceOffset[3]},
      {"Voice 6 Offset", PIN_PROPERTY, PT_LIST, "5", offsets, &m.voiceOffset[4]},
      {"Voice 7 Offset", PIN_PROPERTY, PT_LIST, "6", offsets, &m.voiceOffset[5]},
      {"Voice 8 Offset", PIN_PROPERTY, PT_LIST, "7", offsets, &m.voiceOffset[6]},
      {"Output", PIN_OUT, PT_SIGNAL, nullptr, nullptr, &m.audioOut},
  };
  const auto& pins = osc.inst.pins();
  // Must stop the test on a mismatch, because the loop below indexes pins 0 to 12 without a
  // further check.
  ASSERT_EQ(pins.size(), 13u);
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(expected[i].name);
    const PinDescription& d = pins[i].desc;
    EXPECT_EQ(pins[i].name, expected[i].name);
    EXPECT_EQ(d.direction, expected[i].direction);
    EXPECT_EQ(d.dataType, expected[i].type);
    EXPECT_EQ(d.flags, 0);
    EXPECT_EQ(d.variable, expected[i].member);
    // Text is compared by content, since the library holds its own copies of the strings. A null
    // in the table means that the pin must have no text at all, which is checked on the pointer.
    if (expected[i].defaultText) EXPECT_STREQ(d.defaultText, expected[i].defaultText);
    else EXPECT_EQ(d.defaultText, nullptr);
    if (expected[i].listText) EXPECT_STREQ(d.listText, expected[i].listText);
    else EXPECT_EQ(d.listText, nullptr);
  }
  // Past the last pin, and before the first, the record is left as it was.
  for (int index : {13, 14, -1, 1000}) {
    PinDescription d;
    std::memset(&d, 0x5A, sizeof d);
    EXPECT_EQ(osc.inst.dispatch(AM_DESCRIBE_PIN, index, 0, &d), 0) << index;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d);
    for (size_t b = 0; b < sizeof d; ++b) ASSERT_EQ(bytes[b], 0x5A) << index;
  }
}

TEST(UnisonModule, DefaultsReachTheMembersAtOpen) {
  Oscillator osc;
  osc.open();
  const U& m = osc.state();
  EXPECT_EQ(m.voiceCount, 1);
  EXPECT_EQ(m.waveform, 1);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(m.voiceOffset[k], k + 1);
  // Pointers are compared here, not samples: the member must refer to the host's own buffer for
  // that pin.
  EXPECT_EQ(m.pitchIn, osc.input(U::kPinPitch));
  EXPECT_EQ(m.audioOut, osc.output());
  // The default text "5" of a signal pin arrives as 0.5, a tenth of the number written, while a
  // list pin's "1" arrives as the integer 1.
  EXPECT_FLOAT_EQ(m.detuneIn[0], 0.5f);  // five volts
  EXPECT_FLOAT_EQ(m.pwmIn[0], 0.5f);
  EXPECT_EQ(m.pitchIn[0], 0.0f);
}

TEST(UnisonModule, OpenCopiesTheRateBuildsThePinsInstallsRenderVoicesThenQueriesText) {
  Oscillator osc(48000.0f);
  AudioPlug* plug = osc.inst.plug();
  const ProcessEntry before = plug->process;
  // Drops whatever was recorded while the instance was being made, so the list below holds the
  // calls of open alone.
  osc.inst.clearCalls();
  osc.open();
  EXPECT_EQ(opcodesOf(osc.inst.calls),
            (std::vector<int32_t>{AH_GET_PIN_COUNT, AH_PROCESS_CHANGED, AH_QUERY_TEXT}));
  EXPECT_NE(plug->process, before);  // renderVoices replaces the do-nothing function
  EXPECT_EQ(osc.state().sampleRate, 48000.0f);
  EXPECT_EQ(osc.state().pinCount(), 13);

  // The text buffer is 100 bytes of the instance's own.
  const HostCall& query = osc.inst.calls.back();
  EXPECT_EQ(query.index, 0);
  EXPECT_EQ(query.value, 0);
  EXPECT_EQ(query.opt, 0.0f);
  const auto* object = static_cast<const char*>(plug->object);
  const auto* text = reinterpret_cast<const char*>(query.ptr);
  // Both ends are checked: the buffer may not start before the object, nor may its 100th byte lie
  // past the object's end.
  EXPECT_GE(text, object);
  EXPECT_LE(text + 100, object + sizeof(UnisonOscillator));
}

TEST(UnisonModule, ReopeningResetsPhasesAndSmoothingAndTakesTheCurrentRate) {
  Oscillator osc;
  osc.setVoices(8);
  osc.setWaveform(3);
  osc.setPitch(0.7f);
  osc.open();
  osc.run(300);
  // These three checks keep the test meaningful: had the values still been 0, the reset could not
  // be seen. Eight voices are needed to move phase[7], and Pulse with the default Pwm of 0.5 gives
  // a threshold of 0.25.
  ASSERT_NE(osc.state().phase[7], 0.0f);
  ASSERT_NE(osc.state().previousOutput, 0.0f);
  ASSERT_NE(osc.state().pulseThreshold, 0.0f);
  osc.inst.setSampleRate(96000.0f);
  osc.open();
  const U& m = osc.state();
  for (float p : m.phase) EXPECT_EQ(p, 0.0f);
  EXPECT_EQ(m.previousOutput, 0.0f);
  EXPECT_EQ(m.pulseThreshold, 0.0f);
  EXPECT_EQ(m.sampleRate, 96000.0f);
}

TEST(UnisonModule, AnyPinStatusChangeReportsTheOutputAsStreaming) {
  Oscillator osc;
  osc.open();
  // The loop takes in the output pin itself and the property pins, not just the signal inputs.
  for (int pin = 0; pin < U::kPinCount; ++pin) {
    for (int32_t status : {STATUS_STATIC, STATUS_ONCE, STATUS_STREAMING}) {
      SCOPED_TRACE("pin " + std::to_string(pin) + " status " + std::to_string(status));
      // The clock changes with pin and status, so a value left over from the previous round cannot
      // pass. Pin 2, for instance, gives 2003 plus 7 times the status.
      osc.inst.bufferClock = 1000 * pin + 7 * status + 3;
      osc.inst.clearCalls();
      osc.inst.sendPinStatus(pin, status);
      ASSERT_EQ(opcodesOf(osc.inst.calls),
                (std::vector<int32_t>{AH_GET_SAMPLE_CLOCK, AH_SET_PIN_STATUS}));
      const HostCall& set = osc.inst.calls[1];
      EXPECT_EQ(set.index, U::kPinOutput);
      EXPECT_EQ(set.value, STATUS_STREAMING);
      // The clock travels in the call's ptr argument, as a number and not as an address.
      EXPECT_EQ(set.ptr, osc.inst.bufferClock);
      EXPECT_EQ(set.opt, 0.0f);
      EXPECT_EQ(osc.inst.outputStatus()[U::kPinOutput].status, STATUS_STREAMING);
    }
  }
}

TEST(UnisonModule, ProcessingMakesNoHostCall) {
  Oscillator osc;
  osc.setVoices(8);
  osc.open();
  // Open makes three host calls of its own, which must not count here.
  osc.inst.clearCalls();
  osc.run(512);
  // A call for no samples has to stay silent towards the host too.
  osc.inst.process(0, 0);
  EXPECT_TRUE(osc.inst.calls.empty());
}

TEST(UnisonModule, ProcessWithoutPinBuffersDoesNothing) {
  // A host that opens the instance without giving it any buffer.
  const host::PluginLibrary& lib = unisonLibrary();
  // Made directly from the library, because the Oscillator wrapper brings a host that supplies
  // buffers.
  ModulePlug* made = lib.makeModule(0, MODULE_TYPE_AUDIO, nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  AudioPlug* plug = asAudioPlug(made);
  plug->dispatch(made, AM_OPEN, 0, 0, nullptr, 0);
  plug->process(plug->object, 0, 64);
  // The void pointer is taken back to AudioModule first and only then to the derived type, so that
  // the compiler can apply any offset between the two.
  const auto& m = *static_cast<const U*>(static_cast<AudioModule*>(plug->object));
  EXPECT_EQ(m.previousOutput, 0.0f);
  EXPECT_EQ(plug->dispatch(made, AM_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST(UnisonModule, StretchesReachNoFurtherThanTheAnnouncedBlock) {
  Oscillator osc(44100.0f, 64);
  osc.setPitch(0.9f);
  osc.open();
  float* out = osc.output();
  // A host that asks for more than the buffers it handed out; the stand-in
  // host refuses such calls, so the plug's entry is called directly.
  AudioPlug* plug = osc.inst.plug();
  // 60 + 100 would end at 160, but the block is 64, so the stretch is cut to four samples. The
  // non-zero out[63] below shows that the part that fits is still rendered.
  plug->process(plug->object, 60, 100);  // only elements 60 .. 63 are the module's
  EXPECT_TRUE(osc.guardsIntact());
  EXPECT_NE(out[63], 0.0f);
  const float kept = osc.state().previousOutput;
  plug->process(plug->object, 64, 1);  // no sample at 64: nothing read, nothing written
  // A negative start drops the whole call instead of trimming it to elements 0 to 6, which is why
  // out[0] must still be 0 at the end.
  plug->process(plug->object, -1, 8);
  EXPECT_TRUE(osc.guardsIntact());
  // Rendering ends by updating the smoothing memory, so an unchanged value shows that neither call
  // got that far.
  EXPECT_EQ(osc.state().previousOutput, kept);
  EXPECT_EQ(out[0], 0.0f);
}
