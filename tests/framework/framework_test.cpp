// The framework's behaviours, driven through the plugs as a host drives them.
// Built once per framework version.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "framework/entry.h"
#include "host/audio_instance.h"
#include "host/panel_instance.h"
#include "host/placed_module.h"
#include "tests/framework/fixture_module.h"

// Every array the framework makes (its pin table among them) is followed by
// words that, read as a pin, name a module that logs what it hears: an entry
// read past the table's end is then seen, not just undefined. (Not under the
// address sanitizer, which catches such a read itself.)
#if !defined(__SANITIZE_ADDRESS__)
namespace {
// The trap is made on first use and never deleted, so its address stays valid for every array made
// later. It is created with plain new: an array allocation during its construction would come back
// here while the static is still being initialised.
FixtureModule* pastTheEnd() {
  static FixtureModule* trap = new FixtureModule(nullptr, nullptr);
  return trap;
}
constexpr size_t kSlack = 512;
}  // namespace

void* operator new[](std::size_t size) {
  void* trap = pastTheEnd();
  auto* p = static_cast<unsigned char*>(std::malloc(size + kSlack));
  if (p == nullptr) throw std::bad_alloc();
  // The copies start right at the requested end, so the first word past the array is already a
  // trap. memcpy is used because size need not be a multiple of the pointer size, which can leave
  // p + k unaligned.
  for (size_t k = size; k + sizeof trap <= size + kSlack; k += sizeof trap)
    std::memcpy(p + k, &trap, sizeof trap);
  return p;
}
// Both delete forms have to be replaced together with the allocation above, since its memory comes
// from malloc and must go back through free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

using host::AudioInstance;
using host::HostCall;
using host::PluginLibrary;

namespace {

// Builds one description for fixturePins. A null variable stands for a pin without a module
// member, where the framework decides whether to keep the value itself; fields not named here stay
// value-initialised.
PinDescription pinOf(int32_t type, void* variable = nullptr, int32_t flags = 0,
                     int32_t direction = PIN_IN) {
  PinDescription d{};
  d.variable = variable;
  d.dataType = type;
  d.flags = flags;
  d.direction = direction;
  d.name = "pin";
  return d;
}

// Wraps the entry points linked into this test program, so the module and the tests see the same
// fixturePins and fixtureLog.
std::unique_ptr<PluginLibrary> fixtureLibrary() {
  return PluginLibrary::linked(&getModuleProperties, &makeModule, "fixture");
}

// The host records every call, for the tests that read them.
AudioInstance::Options recorded() {
  AudioInstance::Options o;
  o.recordCalls = true;
  return o;
}

// The plug's object is untyped, so it is first cast back to AudioModule and only then down to the
// fixture type. The reference is valid until the instance is closed, which deletes the module.
FixtureModule& moduleOf(AudioInstance& inst) {
  return *dynamic_cast<FixtureModule*>(static_cast<AudioModule*>(inst.plug()->object));
}

// Takes the log size noted before an action and returns the lines added since. The log must not be
// cleared in between, or first would lie past its end.
std::vector<std::string> logFrom(size_t first) {
  return std::vector<std::string>(fixtureLog.begin() + static_cast<long>(first), fixtureLog.end());
}

// The fixture's settings and log are globals shared by all tests in the program, so SetUp puts
// each back to a known state before a test makes its modules.
class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that set no pins of their own rely on these three: signal at 0, float at 1, list at 2,
    // none with a module member.
    fixturePins = {pinOf(PT_SIGNAL), pinOf(PT_FLOAT), pinOf(PT_LIST)};
    fixtureLog.clear();
    fixtureSendOnPinStatus = nullptr;
    fixturePanelWritesPin = -1;
    fixtureEventDataAddsAnother = false;
    lib = fixtureLibrary();
  }
  std::unique_ptr<PluginLibrary> lib;
};

TEST_F(Framework, PropertiesAnswerOnlyIndexZeroButAlwaysWriteTheVersion) {
  ModuleProperties props{};
  // The fill pattern makes any field the call writes visible; a field left alone still reads
  // 0x5A5A5A5A.
  std::memset(&props, 0x5A, sizeof props);
  EXPECT_EQ(getModuleProperties(1, &props), 0);
  EXPECT_EQ(props.sdkVersion, PLUG_FRAMEWORK_VERSION);
  EXPECT_EQ(props.flags, 0x5A5A5A5A);  // nothing else written
  ASSERT_EQ(getModuleProperties(0, &props), 1);
  EXPECT_STREQ(props.name, "Fixture");
  EXPECT_STREQ(props.uniqueId, "fixture module");
  EXPECT_EQ(props.unused3, 0x5A5A5A5A);
  EXPECT_EQ(getModuleProperties(0, nullptr), 0);
}

TEST_F(Framework, MakeModuleRefusesOtherIndicesAndTypes) {
  for (int type : {0, 3, -1, 100}) EXPECT_EQ(makeModule(0, type, nullptr, nullptr), nullptr);
  EXPECT_EQ(makeModule(1, MODULE_TYPE_AUDIO, nullptr, nullptr), nullptr);
  ModulePlug* panel = makeModule(0, MODULE_TYPE_PANEL, nullptr, nullptr);
#if PLUG_HAS_PANEL_BASE
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(asPanelPlug(panel)->magic, 0x5A4B5742u);
  // The magic number read as bytes from the plug's first address: 0x5A4B5742 is stored as 42 57 4B
  // 5A on a little-endian machine, so this checks both its place and its byte order.
  const unsigned char expected[4] = {0x42, 0x57, 0x4B, 0x5A};
  EXPECT_EQ(std::memcmp(panel, expected, 4), 0);
  EXPECT_EQ(asPanelPlug(panel)->plugVersion, 1);
  // Closing deletes the panel, so this has to be the last use of the pointer.
  EXPECT_EQ(asPanelPlug(panel)->dispatch(panel, GM_CLOSE, 0, 0, nullptr, 0), 1);
#else
  EXPECT_EQ(panel, nullptr);
#endif
}

TEST_F(Framework, AudioPlugWordsAfterConstruction) {
  int hostData = 0;
  ModulePlug* made = makeModule(0, MODULE_TYPE_AUDIO, nullptr, &hostData);
  ASSERT_NE(made, nullptr);
  AudioPlug* plug = asAudioPlug(made);
  auto* module = static_cast<AudioModule*>(plug->object);
  EXPECT_EQ(plug->plugVersion, 1);
  EXPECT_EQ(plug->hostData, &hostData);
  EXPECT_EQ(plug->reserved4, 0);
  for (intptr_t w : plug->reserved8) EXPECT_EQ(w, 0);
  EXPECT_NE(plug->dispatch, nullptr);
  EXPECT_NE(plug->eventEntry, nullptr);
  // The do-nothing process function is installed before open.
  EXPECT_EQ(plug->process, module->processFunction().code);
  // Calls the plug as a host might before AM_OPEN; a null process pointer would crash here.
  plug->process(module, 0, 64);
  EXPECT_EQ(module->getSampleRate(), 44100.0f);
  EXPECT_EQ(module->getBlockSize(), 1024);
  EXPECT_EQ(plug->dispatch(made, AM_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST_F(Framework, TwoInstancesAreIndependent) {
  AudioInstance a(*lib, recorded()), b(*lib, recorded());
  EXPECT_NE(a.plug()->object, b.plug()->object);
  a.open();
  b.open();
  a.close();
  EXPECT_EQ(b.dispatch(AM_DESCRIBE_PIN, 0, 0, &fixturePins[0]), 1);
  b.setBlockSize(16);
  EXPECT_EQ(moduleOf(b).getBlockSize(), 16);
}

TEST_F(Framework, OpenWalksTheDescriptionsAndRepeatsTheLastOne) {
  AudioInstance inst(*lib, recorded());
  const size_t first = fixtureLog.size();
  inst.open();
  // The walk asks from 0 until an index is refused, here 3, and then asks for the last accepted
  // one, 2, a second time. The sequence is compared exactly, so an added or dropped request fails
  // the test.
  EXPECT_EQ(logFrom(first),
            (std::vector<std::string>{"open", "describePin 0", "describePin 1", "describePin 2",
                                      "describePin 3", "describePin 2"}));
  FixtureModule& m = moduleOf(inst);
  ASSERT_EQ(m.pinCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.pin(i).index, i);
    EXPECT_EQ(m.pin(i).module, &m);
    EXPECT_EQ(m.pin(i).status, STATUS_STATIC);
  }
  // No member: the framework keeps the value; a signal gets the host's buffer.
  EXPECT_EQ(m.pin(0).variable, &m.pin(0).storage);
  EXPECT_EQ(m.pin(0).storage.buffer, inst.buffer(0));
  EXPECT_EQ(m.pin(2).storage.list, 0);
  EXPECT_EQ(host::callsWith(inst.calls, AH_GET_PIN_BUFFER).size(), 1u);
}

TEST_F(Framework, PanelOnlyDescriptionsTakeNoAudioPin) {
  float a = 0, b = 0, c = 0, d = 0;
  // PF_PANEL alone means panel only; together with PF_PANEL_AND_AUDIO the pin belongs to the audio
  // part as well. Of these four, only b has no audio side.
  fixturePins = {pinOf(PT_FLOAT, &a), pinOf(PT_FLOAT, &b, PF_PANEL),
                 pinOf(PT_FLOAT, &c, PF_PANEL | PF_PANEL_AND_AUDIO),
                 pinOf(PT_FLOAT, &d, PF_PANEL | PF_PANEL_AND_AUDIO | PF_HOST_100 | PF_HOST_10000)};
  AudioInstance inst(*lib, recorded());
  inst.open();
  FixtureModule& m = moduleOf(inst);
#if PLUG_SKIPS_PANEL_ONLY_PINS
  ASSERT_EQ(m.pinCount(), 3);
  EXPECT_EQ(m.pin(1).variable, &c);  // the pin after the panel-only one has index 1
  EXPECT_EQ(m.pin(1).index, 1);
  EXPECT_EQ(m.pin(2).variable, &d);
#else
  ASSERT_EQ(m.pinCount(), 4);  // 2120 gives every description its own entry
  EXPECT_EQ(m.pin(1).variable, &b);
  EXPECT_EQ(m.pin(3).variable, &d);
#endif
}

TEST_F(Framework, LastRepeatsFillsTheExtraPinsTheHostReports) {
  float x = 0;
  float* samples = nullptr;
  fixturePins = {pinOf(PT_FLOAT, &x), pinOf(PT_FLOAT, &x),
                 pinOf(PT_SIGNAL, &samples, PF_LAST_REPEATS)};
  AudioInstance::Options opts = recorded();
  opts.reportedPinCount = 5;
  AudioInstance inst(*lib, opts);
  inst.open();
  FixtureModule& m = moduleOf(inst);
  ASSERT_EQ(m.pinCount(), 5);
  for (int i : {3, 4}) {
    EXPECT_EQ(m.pin(i).dataType, PT_SIGNAL);
    // An extra pin takes the last description's type but not its variable; sharing &samples would
    // let the pins overwrite one another's buffer address.
    EXPECT_EQ(m.pin(i).variable, &m.pin(i).storage);
    EXPECT_EQ(m.pin(i).index, i);
  }
  std::vector<int> asked;
  for (const HostCall& c : host::callsWith(inst.calls, AH_GET_PIN_BUFFER)) asked.push_back(c.index);
  // Pin 2 is a signal too, but it has a member, so the framework asks only for the two pins that
  // keep their own storage.
  EXPECT_EQ(asked, (std::vector<int>{3, 4}));
}

// However many pins the host reports beyond the described ones, one
// included, each repeats the last description's type.
TEST_F(Framework, LastRepeatsFillsEveryExtraPinFromTheFirst) {
  float x = 0;
  // A single extra pin is the case where a loop starting one entry late would fill nothing.
  for (const int extra : {1, 2, 7}) {
    fixturePins = {pinOf(PT_FLOAT, &x), pinOf(PT_LIST, nullptr, PF_LAST_REPEATS)};
    AudioInstance::Options opts;
    opts.reportedPinCount = 2 + extra;
    AudioInstance inst(*lib, opts);
    inst.open();
    FixtureModule& m = moduleOf(inst);
    ASSERT_EQ(m.pinCount(), 2 + extra);
    for (int i = 2; i < 2 + extra; ++i) {
      EXPECT_EQ(m.pin(i).dataType, PT_LIST) << extra << " extra, pin " << i;
      EXPECT_EQ(m.pin(i).variable, &m.pin(i).storage) << extra << " extra, pin " << i;
      EXPECT_EQ(m.pin(i).module, &m) << extra << " extra, pin " << i;
    }
  }
}

TEST_F(Framework, ExtraPinsWithoutLastRepeatsStayAsConstructed) {
  AudioInstance::Options opts = recorded();
  opts.reportedPinCount = 5;
  AudioInstance inst(*lib, opts);
  inst.open();
  FixtureModule& m = moduleOf(inst);
  ASSERT_EQ(m.pinCount(), 5);
  EXPECT_EQ(m.pin(3).variable, nullptr);
  EXPECT_EQ(m.pin(4).module, nullptr);
  // Such an entry belongs to no module, so its status events reach nobody.
  const size_t first = fixtureLog.size();
  for (int target : {3, 4}) inst.sendPinStatus(target, STATUS_STREAMING);
  EXPECT_TRUE(logFrom(first).empty());
  EXPECT_EQ(m.pin(3).status, STATUS_STATIC);
}

TEST_F(Framework, FewerReportedPinsGetOnlyThoseEntries) {
  AudioInstance::Options opts = recorded();
  opts.reportedPinCount = 2;
  AudioInstance inst(*lib, opts);
  inst.open();
  EXPECT_EQ(moduleOf(inst).pinCount(), 2);
  // A pin the table does not hold is detached: its status goes nowhere.
  inst.clearCalls();
  moduleOf(inst).pin(2).sendStatus(0, STATUS_ONCE);
  moduleOf(inst).pin(-1).sendStatus(0, STATUS_ONCE);
  EXPECT_TRUE(inst.calls.empty());
}

TEST_F(Framework, TypesWithoutStorageKeepANullVariable) {
  // None of these pins has a member, so variable shows whether the framework keeps a value for the
  // type: bool does, text and type 7 do not, and int depends on PLUG_STORES_INT_PINS.
  fixturePins = {pinOf(PT_TEXT), pinOf(PT_INT), pinOf(PT_BOOL), pinOf(7)};
  AudioInstance inst(*lib, recorded());
  inst.open();
  FixtureModule& m = moduleOf(inst);
  EXPECT_EQ(m.pin(0).variable, nullptr);
#if PLUG_STORES_INT_PINS
  EXPECT_EQ(m.pin(1).variable, &m.pin(1).storage);
#else
  EXPECT_EQ(m.pin(1).variable, nullptr);
#endif
  EXPECT_EQ(m.pin(2).variable, &m.pin(2).storage);
  EXPECT_EQ(m.pin(3).variable, nullptr);
}

TEST_F(Framework, NoHostCallbackMeansNoPinsAndNoCalls) {
  AudioInstance::Options opts = recorded();
  opts.withCallback = false;
  AudioInstance inst(*lib, opts);
  inst.open();
  FixtureModule& m = moduleOf(inst);
  EXPECT_EQ(m.pinCount(), 0);
  EXPECT_EQ(m.getSampleClock(), 0);
  m.setProcessFunction<&FixtureModule::processA>();
  EXPECT_EQ(inst.plug()->process, &AudioModule::processEntry<&FixtureModule::processA>);
  EXPECT_TRUE(inst.calls.empty());
}

TEST_F(Framework, SetProcessFunctionTellsTheHostOnlyOfChanges) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  FixtureModule& m = moduleOf(inst);
  inst.clearCalls();
  m.setProcessFunction<&FixtureModule::processA>();
  m.setProcessFunction<&FixtureModule::processA>();
  EXPECT_EQ(host::callsWith(inst.calls, AH_PROCESS_CHANGED).size(), 1u);
  const size_t first = fixtureLog.size();
  inst.process(3, 5);
  m.setProcessFunction<&FixtureModule::processB>();
  inst.process(0, 2);
  EXPECT_EQ(host::callsWith(inst.calls, AH_PROCESS_CHANGED).size(), 2u);
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"processA 3 5", "processB 0 2"}));
  // Same code address, other words: a change too.
  m.setProcessFunction(ProcessFunctionWords{inst.plug()->process, 1, 0, 0});
  EXPECT_EQ(host::callsWith(inst.calls, AH_PROCESS_CHANGED).size(), 3u);
}

TEST_F(Framework, ExceptionsFromAProcessFunctionStayInTheModule) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  moduleOf(inst).setProcessFunction<&FixtureModule::processThrowing>();
  const size_t first = fixtureLog.size();
  // processA logs before the throw, so the single log line shows that the function ran and that
  // the exception was stopped between it and the host.
  EXPECT_NO_THROW(inst.process(0, 4));
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"processA 0 4"}));
}

TEST_F(Framework, HostServesTheAudioOpcodes) {
  fixturePins = {pinOf(PT_SIGNAL, nullptr, 0, PIN_OUT), pinOf(PT_SIGNAL), pinOf(PT_LIST)};
  AudioInstance::Options opts = recorded();
  // 37 floats take 148 bytes, which is not a multiple of 16, so buffers laid end to end without
  // padding would fail the alignment check below.
  opts.blockSize = 37;
  AudioInstance inst(*lib, opts);
  inst.open();
  FixtureModule& m = moduleOf(inst);
  for (int a : {0, 1}) EXPECT_EQ(reinterpret_cast<uintptr_t>(inst.buffer(a)) % 16, 0u) << a;

  m.pin(0).sendStatus(77, STATUS_STREAMING);
  EXPECT_EQ(inst.outputStatus()[0].status, STATUS_STREAMING);
  EXPECT_EQ(inst.outputStatus()[0].clock, 77);

  inst.transport = {true, true, 96.5, 3.25};
  const auto* info =
      reinterpret_cast<const unsigned char*>(m.callHost(AH_GET_TIME_INFO, 0, TIME_INFO_REQUEST));
  ASSERT_NE(info, nullptr);
  double beat = 0, tempo = 0;
  int32_t flags = 0;
  // The time info is read at fixed byte offsets, which pins down its binary layout: beat position
  // at 24, tempo at 32, flags at 84. memcpy avoids any need for the address to be aligned for the
  // type.
  std::memcpy(&beat, info + 24, sizeof beat);
  std::memcpy(&tempo, info + 32, sizeof tempo);
  std::memcpy(&flags, info + 84, sizeof flags);
  EXPECT_EQ(beat, 3.25);
  EXPECT_EQ(tempo, 96.5);
  EXPECT_EQ(flags, TIME_INFO_PLAYING);
  inst.transport.available = false;
  EXPECT_EQ(m.callHost(AH_GET_TIME_INFO, 0, TIME_INFO_REQUEST), 0);

  // Asleep, no process calls until an event arrives.
  m.setProcessFunction<&FixtureModule::processA>();
  m.callHost(AH_SLEEP);
  const size_t first = fixtureLog.size();
  inst.processBlock(16);
  EXPECT_TRUE(inst.sleeping());
  inst.sendPinStatus(1, STATUS_ONCE);
  inst.processBlock(16);
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"onPinStatus 1 1", "processA 0 16"}));
}

// A block shorter than the buffers moves the host's clock and its musical
// position by its own samples: at 48000 Hz and 120 beats per minute a beat
// lasts 24000 samples.
TEST_F(Framework, ABlockMovesTheTransportByItsOwnSamples) {
  struct Case {
    int blockSize, count;
    double beats;  // the position moves by this much
  };
  // At 24000 samples per beat, 6000 samples give 0.25 and 3000 give 0.125. The rows whose count is
  // below blockSize would fail if the host advanced by the whole block: 16384 samples would be
  // about 0.683 beats.
  const Case cases[] = {{16384, 6000, 0.25},
                        {16384, 1, 1.0 / 24000.0},
                        {16384, 12000, 0.5},
                        {6000, 6000, 0.25},
                        {8192, 3000, 0.125}};
  for (const Case& c : cases) {
    AudioInstance::Options o = recorded();
    o.sampleRate = 48000.0f;
    o.blockSize = c.blockSize;
    AudioInstance inst(*lib, o);
    inst.open();
    inst.transport = {true, true, 120.0, 3.0};
    inst.bufferClock = 100;
    inst.processBlock(c.count);
    EXPECT_DOUBLE_EQ(inst.transport.beatPosition, 3.0 + c.beats)
        << c.count << " of a block of " << c.blockSize;
    EXPECT_EQ(inst.bufferClock, 100 + c.count) << c.count << " of a block of " << c.blockSize;
    // Stopped, it stays where it is.
    inst.transport.playing = false;
    inst.processBlock(c.count);
    EXPECT_DOUBLE_EQ(inst.transport.beatPosition, 3.0 + c.beats);
  }
}

// Each named call is one request, with the words the host expects; without
// a host callback it is skipped and reads as nothing.
struct RequestCase {
  const char* call;
  // Every lambda has to return a word, so calls that return nothing are written as a comma
  // expression ending in intptr_t{0}. The tests discard the result and look only at the recorded
  // request.
  std::function<intptr_t()> make;
  int32_t opcode, index, value;
  intptr_t ptr;
  float opt;
};

void expectOneRequest(const RequestCase& c, const std::vector<HostCall>& calls) {
  // ASSERT leaves only this function, which is enough to keep calls[0] from being read when no
  // request was recorded; the caller goes on with its next case.
  ASSERT_EQ(calls.size(), 1u) << c.call;
  EXPECT_EQ(calls[0].opcode, c.opcode) << c.call;
  EXPECT_EQ(calls[0].index, c.index) << c.call;
  EXPECT_EQ(calls[0].value, c.value) << c.call;
  EXPECT_EQ(calls[0].ptr, c.ptr) << c.call;
  EXPECT_EQ(calls[0].opt, c.opt) << c.call;
}

TEST_F(Framework, AudioCallsMakeTheirRequest) {
  fixturePins = {pinOf(PT_SIGNAL, nullptr, 0, PIN_OUT), pinOf(PT_SIGNAL)};
  AudioInstance inst(*lib, recorded());
  inst.open();
  inst.transport = {true, true, 120.0, 0.0};
  FixtureModule& m = moduleOf(inst);
  FixtureModule bare(nullptr, nullptr);
  char text[QUERY_TEXT_ROOM] = {};
#if PLUG_HAS_PANEL_BASE
  static const char kBytes[3] = {'h', 'i', 0};
#endif
  auto address = [](const void* p) { return reinterpret_cast<intptr_t>(p); };
  // Each row ends with opcode, index, value, ptr and opt in that order. sendStatus puts the status
  // in value and the clock in ptr, where -5 checks that a negative clock keeps its sign in the
  // wider word; sendToPanel puts the length in index and the address in ptr.
  const RequestCase cases[] = {
    {"getSampleClock", [&] { return intptr_t{m.getSampleClock()}; }, AH_GET_SAMPLE_CLOCK, 0, 0, 0,
     0.0f},
    {"timeInfo", [&] { return address(m.timeInfo()); }, AH_GET_TIME_INFO, 0, TIME_INFO_REQUEST, 0,
     0.0f},
    {"sleep", [&] { return m.sleep(), intptr_t{0}; }, AH_SLEEP, 0, 0, 0, 0.0f},
    {"queryText", [&] { return m.queryText(text), intptr_t{0}; }, AH_QUERY_TEXT, 0, 0,
     address(text), 0.0f},
    {"pin(1).sendStatus", [&] { return m.pin(1).sendStatus(-5, STATUS_ONCE), intptr_t{0}; },
     AH_SET_PIN_STATUS, 1, STATUS_ONCE, -5, 0.0f},
#if PLUG_HAS_PANEL_BASE
    {"sendToPanel", [&] { return m.sendToPanel(kBytes, 3), intptr_t{0}; }, AH_SEND_TO_PANEL, 3, 0,
     address(kBytes), 0.0f},
#endif
  };
  for (const RequestCase& c : cases) {
    inst.clearCalls();
    c.make();
    expectOneRequest(c, inst.calls);
  }
  EXPECT_NE(m.timeInfo(), nullptr);
  inst.transport.available = false;
  EXPECT_EQ(m.timeInfo(), nullptr);

  // No callback: nothing is asked, and the answers read as nothing.
  EXPECT_EQ(bare.getSampleClock(), 0);
  EXPECT_EQ(bare.timeInfo(), nullptr);
  bare.sleep();
  bare.queryText(text);
#if PLUG_HAS_PANEL_BASE
  bare.sendToPanel(kBytes, 3);
#endif
}

// The module's steps come on either side of the pin table: beforePinTable
// while there is none, onOpen once every pin is attached.
TEST_F(Framework, OpenRunsTheModulesStepsBeforeAndAfterThePinTable) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  FixtureModule& m = moduleOf(inst);
  EXPECT_EQ(m.pinTableAtHook[0], 0);
  EXPECT_EQ(m.pinTableAtHook[1], 3);
  // Opened again: the hooks run again around a table built anew.
  m.pinTableAtHook[0] = m.pinTableAtHook[1] = -1;
  inst.dispatch(AM_OPEN);
  EXPECT_EQ(m.pinTableAtHook[0], 3);  // the last open's table, until it is rebuilt
  EXPECT_EQ(m.pinTableAtHook[1], 3);
}

TEST_F(Framework, DataEventsPassTheLowHalfOfValue2) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  const size_t first = fixtureLog.size();
  // Bits 16 and up of value2 are dropped: 0x1FFFF leaves 0xFFFF, which reads as 65535 when the
  // framework takes it as unsigned and as -1 when signed.
  inst.sendEvent(ModuleEvent{5, EV_DATA, 7, 0x1FFFF, 0, 0});
#if PLUG_READS_VALUE2_UNSIGNED
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"eventData 5 7 65535"}));
#else
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"eventData 5 7 -1"}));
#endif
}

TEST_F(Framework, PinStatusEventsReachOnPinStatus) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  FixtureModule& m = moduleOf(inst);
  inst.sendPinStatus(1, STATUS_ONCE);
  // statusSeen was taken inside the hook, so the module sees STATUS_ONCE even though the stored
  // status is back to static by the time sendPinStatus returns.
  EXPECT_EQ(m.statusSeen, STATUS_ONCE);
  EXPECT_EQ(m.pin(1).status, STATUS_STATIC);  // once reverts after the hook
  inst.sendPinStatus(1, STATUS_STREAMING);
  EXPECT_EQ(m.pin(1).status, STATUS_STREAMING);
  // Targets outside the table are ignored.
  const size_t first = fixtureLog.size();
  for (intptr_t target : {intptr_t(3), intptr_t(-1), intptr_t(1) << 20})
    inst.sendEvent(ModuleEvent{0, EV_PIN_STATUS, STATUS_ONCE, 0, target, 0});
  inst.sendEvent(ModuleEvent{0, 99, 0, 0, 0, 0});
  EXPECT_TRUE(logFrom(first).empty());
}

// A host never sends a status event for a pin the table lacks, and the
// framework guards it anyway: at the count, past it and below 0, whatever
// the count, no hook hears of it.
TEST_F(Framework, StatusEventsForPinsTheTableLacksReachNoHook) {
  // Three pins are described, so these counts cover a table smaller than the descriptions, one of
  // equal size and one with unattached entries at the end.
  for (const int reported : {1, 3, 6}) {
    AudioInstance::Options opts;
    opts.reportedPinCount = reported;
    AudioInstance inst(*lib, opts);
    inst.open();
    ASSERT_EQ(moduleOf(inst).pinCount(), reported);
    const size_t first = fixtureLog.size();
    // The 32-bit extremes catch a range check that overflows or that tests only one end.
    for (const intptr_t target : {intptr_t(reported), intptr_t(reported) + 1, intptr_t(-1),
                                  intptr_t(INT32_MIN), intptr_t(INT32_MAX)})
      inst.sendEvent(ModuleEvent{0, EV_PIN_STATUS, STATUS_STREAMING, 0, target, 0});
    EXPECT_TRUE(logFrom(first).empty()) << reported << " pins";
  }
}

TEST_F(Framework, CallEventsRunOnlyScheduledCalls) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  const size_t first = fixtureLog.size();
  inst.sendEvent(ModuleEvent{0, EV_CALL, 0, 0, 0x1234, 0});  // not scheduled: ignored
#if PLUG_HAS_PIN_HELPERS
  FixtureModule& m = moduleOf(inst);
  m.scheduleCall<&FixtureModule::called>(10);
  auto added = host::callsWith(inst.calls, AH_ADD_EVENT);
  ASSERT_EQ(added.size(), 1u);
  // No process function was set, so the do-nothing one runs and the log holds only the scheduled
  // call.
  inst.processBlock(64);  // the host delivers it back at its time
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"called"}));
#else
  EXPECT_TRUE(logFrom(first).empty());
#endif
}

#if PLUG_HAS_PIN_HELPERS
TEST_F(Framework, QueuedEventsArriveInTimeOrderAtTheirTime) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  FixtureModule& m = moduleOf(inst);
  m.setProcessFunction<&FixtureModule::processA>();
  // Times are on the sample clock, which starts at 0 here: 10 and 40 fall in the first block of
  // 64, and 100 falls in the second, at offset 100 - 64 = 36.
  m.addEvent(40, EV_DATA, 4, 0, 0);
  m.addEvent(100, EV_DATA, 100, 0, 0);
  m.addEvent(10, EV_DATA, 1, 0, 0);
  const size_t first = fixtureLog.size();
  inst.processBlock(64);
  inst.processBlock(64);
  // The host splits each block at its events, so the stretches add up to it: 10 + 30 + 24 and 36 +
  // 28 are both 64.
  EXPECT_EQ(logFrom(first),
            (std::vector<std::string>{"processA 0 10", "eventData 10 1 0", "processA 10 30",
                                      "eventData 40 4 0", "processA 40 24", "processA 0 36",
                                      "eventData 100 100 0", "processA 36 28"}));
}

TEST_F(Framework, AddedEventsOfOneTimeComeInTheOrderAddedAndPastOnesBeforeTheNextStretch) {
  AudioInstance inst(*lib);
  // The block of 32 below then covers times 1000 to 1031, which makes 990 past and 1000 due at its
  // first sample.
  inst.bufferClock = 1000;
  inst.open();
  FixtureModule& m = moduleOf(inst);
  m.setProcessFunction<&FixtureModule::processA>();
  for (int v = 1; v <= 3; ++v) m.addEvent(1020, EV_DATA, v, 0, 0);
  m.addEvent(1010, EV_DATA, 9, 0, 0);
  m.addEvent(990, EV_DATA, 7, 0, 0);   // already past: before any sample
  m.addEvent(1000, EV_DATA, 8, 0, 0);  // now: after the past one, which came first
  const size_t first = fixtureLog.size();
  inst.processBlock(32);
  // The two events due before any sample cause no process call of zero length, and the three at
  // 1020 keep the order 1, 2, 3 with no process call between them. The past event still carries
  // its own time, 990.
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{
                                "eventData 990 7 0", "eventData 1000 8 0", "processA 0 10",
                                "eventData 1010 9 0", "processA 10 10", "eventData 1020 1 0",
                                "eventData 1020 2 0", "eventData 1020 3 0", "processA 20 12"}));
}

TEST_F(Framework, TheHostKeepsItsOwnCopyOfAnAddedEventAndTheClockOfItsDelivery) {
  AudioInstance inst(*lib);
  inst.open();
  FixtureModule& m = moduleOf(inst);
  m.setProcessFunction<&FixtureModule::processA>();
  ModuleEvent ev{5, EV_DATA, 42, 7, 0, 0};
  m.callHost(AH_ADD_EVENT, 0, 0, &ev);
  ev = ModuleEvent{0, 99, 0, 0, 0, 0};  // the module's record is gone
  m.callHost(AH_ADD_EVENT);             // no record: nothing added
  std::vector<int32_t> clocks;          // the host's, then the module's
  // Runs for each event the host hands back; clock is the host's time at that moment. The module
  // must read the same 5, the event's time, and not the 0 at which the block began.
  inst.onAddedEventDelivered = [&](const ModuleEvent&, int32_t clock) {
    clocks.push_back(clock);
    clocks.push_back(m.getSampleClock());
  };
  const size_t first = fixtureLog.size();
  inst.processBlock(16);
  EXPECT_EQ(logFrom(first),
            (std::vector<std::string>{"processA 0 5", "eventData 5 42 7", "processA 5 11"}));
  EXPECT_EQ(clocks, (std::vector<int32_t>{5, 5}));
}

TEST_F(Framework, AddedEventsAreOrderedAcrossTheWrapOfTheSampleClock) {
  AudioInstance inst(*lib);
  // With the clock 4 below the maximum, INT32_MAX is 4 samples on, INT32_MIN is 5 and INT32_MIN +
  // 2 is 7. A plain signed comparison would take that last time for one long past and deliver it
  // first.
  inst.bufferClock = INT32_MAX - 4;
  inst.open();
  FixtureModule& m = moduleOf(inst);
  m.setProcessFunction<&FixtureModule::processA>();
  m.addEvent(INT32_MIN + 2, EV_DATA, 2, 0, 0);  // 7 samples on, past the wrap
  m.addEvent(INT32_MAX - 1, EV_DATA, 1, 0, 0);  // 3 samples on
  const size_t first = fixtureLog.size();
  inst.processBlock(16);
  EXPECT_EQ(
      logFrom(first),
      (std::vector<std::string>{
          "processA 0 3", "eventData " + std::to_string(INT32_MAX - 1) + " 1 0", "processA 3 4",
          "eventData " + std::to_string(INT32_MIN + 2) + " 2 0", "processA 7 9"}));
}

TEST_F(Framework, AModuleCannotAddEventsWithoutBound) {
  AudioInstance inst(*lib);
  inst.open();
  FixtureModule& m = moduleOf(inst);
  m.setProcessFunction<&FixtureModule::processA>();
  // Far ahead of their time: the queue holds so many, the rest are refused.
  for (int k = 0; k < AudioInstance::kMaxAddedEvents + 3; ++k)
    m.addEvent(1000000 + k, EV_DATA, k, 0, 0);
  EXPECT_EQ(inst.addedEventsWaiting(), AudioInstance::kMaxAddedEvents);
  EXPECT_EQ(inst.refusedEvents(), 3);

  // Each delivery adds another for the same sample: the host goes on after
  // as many deliveries as the queue holds, refusing the rest.
  AudioInstance again(*lib);
  again.open();
  FixtureModule& n = moduleOf(again);
  n.setProcessFunction<&FixtureModule::processA>();
  fixtureEventDataAddsAnother = true;
  n.addEvent(4, EV_DATA, 0, 0, 0);
  const size_t first = fixtureLog.size();
  again.processBlock(8);
  fixtureEventDataAddsAnother = false;
  const std::vector<std::string> log = logFrom(first);
  // One delivery for each place in the queue, plus the processA calls before and after, make
  // kMaxAddedEvents + 2 lines. The last delivery's own add is the one refused, so nothing is left
  // waiting.
  ASSERT_EQ(log.size(), static_cast<size_t>(AudioInstance::kMaxAddedEvents) + 2);
  EXPECT_EQ(log.front(), "processA 0 4");
  EXPECT_EQ(log[1], "eventData 4 0 0");
  EXPECT_EQ(log.back(), "processA 4 4");
  EXPECT_EQ(again.refusedEvents(), 1);
  EXPECT_EQ(again.addedEventsWaiting(), 0);
}

TEST_F(Framework, CurrentValueReadsOnlySignalBuffers) {
  float* samples = nullptr;
  // Bits that, read as a buffer address, point nowhere.
  struct {
    float value, next;
  } level{1.0f, 1.0f};
  fixturePins = {pinOf(PT_SIGNAL, &samples), pinOf(PT_FLOAT, &level.value)};
  AudioInstance inst(*lib, recorded());
  inst.open();
  host::PinValue v;
  v.setReal(0.25f);
  inst.writeValue(0, v);
  FixtureModule& m = moduleOf(inst);
  EXPECT_EQ(m.pin(0).currentValue(), 0.25f);
  // The float holds 1.0, so an answer of 0.0 shows that its variable was not used as a sample.
  EXPECT_EQ(m.pin(1).currentValue(), 0.0f);
}

// The element is the sample clock less the buffer's; only the block's own
// elements are samples: one block past the buffer, or before it, is none.
TEST_F(Framework, CurrentValueReadsTheBlockAndNothingPastIt) {
  float* samples = nullptr;
  fixturePins = {pinOf(PT_SIGNAL, &samples)};
  AudioInstance::Options opts;
  opts.blockSize = 64;
  AudioInstance inst(*lib, opts);
  inst.open();
  host::PinValue v;
  v.setReal(0.25f);
  inst.writeValue(0, v);
  FixtureModule& m = moduleOf(inst);
  struct Case {
    int element;
    float expected;
  };
  for (const Case c :
       {Case{0, 0.25f}, Case{63, 0.25f}, Case{64, 0.0f}, Case{65, 0.0f}, Case{-1, 0.0f}}) {
    const int32_t base = inst.bufferClock;
    // A call at `start` sets the sample clock; the buffer clock then moves so
    // that the two stand `element` apart.
    const int start = std::clamp(c.element, 0, 64);
    // The start is kept within 0 to 64, so elements outside that range are reached by shifting the
    // buffer clock. For 65 the start is 64 and the clock moves back by 1; for -1 the start is 0
    // and the clock moves on by 1.
    inst.process(start, 0);
    inst.bufferClock = base - (c.element - start);
    EXPECT_EQ(m.pin(0).currentValue(), c.expected) << "element " << c.element;
    inst.bufferClock = base;
  }
}
#endif

TEST_F(Framework, DispatcherOpcodes) {
  AudioInstance inst(*lib, recorded());
  PinDescription d;
  // A known byte pattern fills the whole description, so a refused request that changed one of its
  // bytes is caught.
  std::memset(&d, 0x77, sizeof d);
  const PinDescription before = d;
  for (int index : {-1, 3, 1000}) {
    EXPECT_EQ(inst.dispatch(AM_DESCRIBE_PIN, index, 0, &d), 0);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  }
  EXPECT_EQ(inst.dispatch(AM_DESCRIBE_PIN, 0, 0, nullptr), 0);
  inst.dispatch(AM_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(moduleOf(inst).getSampleRate(), 48000.0f);
  for (int op : {4, 5, 7, 9, 10, 11, 14, 99, -3}) EXPECT_EQ(inst.dispatch(op, 1, 1), 0);

  const size_t first = fixtureLog.size();
  inst.dispatch(AM_NOTIFY, 2);
  // An index of 0 reaches onNotify only, even where onNotifyIndex exists.
  inst.dispatch(AM_NOTIFY, 0);
  // The arguments here are index 4, then value 5, while the hook takes the value first, so the log
  // reads "onRequest 5 4".
  inst.dispatch(AM_REQUEST, 4, 5);
#if PLUG_HAS_NOTIFY_INDEX
  EXPECT_EQ(logFrom(first),
            (std::vector<std::string>{"onNotify", "onNotifyIndex 2", "onNotify", "onRequest 5 4"}));
#else
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"onNotify", "onNotify", "onRequest 5 4"}));
#endif

  const intptr_t record = inst.dispatch(AM_GET_PROCESS_RECORD);
#if PLUG_HAS_PROCESS_RECORD
  ASSERT_NE(record, 0);
  auto* r = reinterpret_cast<ProcessFunctionRecord*>(record);
  EXPECT_EQ(r->word0, 1);
  EXPECT_EQ(r->word1, 16);
  EXPECT_EQ(r->processFunction->code, inst.plug()->process);
  EXPECT_EQ(r->word3, 0);
#else
  EXPECT_EQ(record, 0);
#endif
}

TEST_F(Framework, CloseRunsTheHookThenDeletes) {
  auto inst = std::make_unique<AudioInstance>(*lib, recorded());
  inst->open();
  const size_t first = fixtureLog.size();
  // The hook runs while the whole module still exists; after this the module is gone, and moduleOf
  // must not be used on the instance.
  inst->close();
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"close", "destroyed"}));
}

#if PLUG_HAS_PANEL_BASE
TEST_F(Framework, AudioMessageReachesThePanelAfterItsRequest) {
  const char* text = nullptr;
  fixturePins = {pinOf(PT_TEXT, &text, PF_PANEL | PF_PANEL_AND_AUDIO)};
  fixturePanelWritesPin = 0;
  // The empty string checks that a message of 0 bytes is still delivered and not mistaken for
  // none.
  for (const std::string& message : {std::string("hi"), std::string()}) {
    fixtureSendOnPinStatus = &message;
    host::PlacedModule placed(*lib);
    placed.open(false);
    const size_t first = fixtureLog.size();
    // The write reaches the audio part at once; its answer waits for the panel.
    placed.panel()->mouseDown(1, 2);
    // Both parts write to one log, which shows the nesting: setText runs the audio part's
    // onPinStatus before it returns, while the bytes sent from there are held until the mouse-down
    // hook has finished.
    EXPECT_EQ(logFrom(first),
              (std::vector<std::string>{
                  "mouseDown 1,2 keys 0", "onPinStatus 0 1", "mouseDown done",
                  "audioMessage 0 " + std::to_string(message.size()) + " " + message}));
    EXPECT_STREQ(text, "written");
  }
  // The strings it pointed to ended with the loop, so it must not keep their address.
  fixtureSendOnPinStatus = nullptr;
}

TEST_F(Framework, TextMemberKeepsItsTextUntilTheHostWritesThePin) {
  const char* text = nullptr;
  fixturePins = {pinOf(PT_TEXT, &text, PF_PANEL | PF_PANEL_AND_AUDIO)};
  AudioInstance audio(*lib);
  // The panel works on the audio instance's own pins and values, so a text it sets is in
  // audio.value(0) at once, though not yet in the member.
  host::PanelInstance panel(*lib, audio.pins(), audio.values());
  host::PinValue v;
  v.text = "old";
  audio.writeValue(0, v);
  // 100 characters are too long for the in-object buffer of common std::string implementations, so
  // storing the text needs new memory and could free what the old pointer refers to.
  const std::string longer(100, 'n');
  static_cast<GuiModule*>(panel.plug()->object)
      ->callHost(GH_SET_TEXT, 0, 0, const_cast<char*>(longer.c_str()));
  EXPECT_STREQ(text, "old");  // not carried to the audio part yet, and still alive
  audio.writeValue(0, audio.value(0));
  EXPECT_EQ(std::string(text), longer);
}

class Panel : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    audio = std::make_unique<AudioInstance>(*lib, recorded());
    panel = std::make_unique<host::PanelInstance>(*lib, audio->pins(), audio->values());
  }
  FixturePanel& module() {
    return *dynamic_cast<FixturePanel*>(static_cast<GuiModule*>(panel->plug()->object));
  }
  std::unique_ptr<AudioInstance> audio;
  // Declared after audio so that it is destroyed first; it was given audio's pins and values.
  std::unique_ptr<host::PanelInstance> panel;
};

TEST_F(Panel, DispatcherReachesTheHooks) {
  const size_t first = fixtureLog.size();
  // Only index 1 counts as initialised; 0 and 2 both arrive as false.
  for (int index : {1, 0, 2}) panel->dispatch(GM_OPEN, index);
  panel->mouseDown(15, 40, 8);
  panel->size = {30, 20};
  panel->paint(nullptr);
  // The length is given because a plain literal would stop at the zero byte. The expected line is
  // built the same way: 17 characters up to and including the last space, then O and the zero make
  // 19.
  panel->audioMessage(std::string("O\0", 2), 3);
  panel->pinChanged(2);
  EXPECT_EQ(logFrom(first),
            (std::vector<std::string>{"panel open 1", "panel open 0", "panel open 0",
                                      "mouseDown 15,40 keys 8", "paint 30x20",
                                      std::string("audioMessage 3 2 O\0", 19), "pinChanged 2"}));
  EXPECT_EQ(module().lastPin.index, 2);
  EXPECT_EQ(module().lastPin.module, &module());
  EXPECT_EQ(panel->dispatch(GM_RESERVED_10), 0);
  for (int op : {13, 14, 100, -1}) EXPECT_EQ(panel->dispatch(op, 1, 1), 0);
  // Requests without a panel size are not passed on.
  EXPECT_EQ(panel->dispatch(GM_PAINT, 0, 0, nullptr), 0);
  EXPECT_EQ(panel->dispatch(GM_MOUSE_DOWN, 1, 1, nullptr), 0);
}

TEST_F(Panel, GuiPinReadsThroughTheHost) {
  audio->values()[1].setReal(2.5f);
  audio->values()[2].bits = 7;
  audio->values()[0].text = "hello";
  GuiPin f{1, &module()}, l{2, &module()}, t{0, &module()};
  EXPECT_EQ(f.getFloat(), 2.5f);
  EXPECT_EQ(l.getInt(), 7);
  EXPECT_EQ(t.getText(), "hello");
  panel->answerNullTexts = true;
  EXPECT_EQ(t.getText(), "");  // a null answer reads as empty
  panel->answerNullTexts = false;
  l.setInt(9);
  f.setFloat(-1.0f);
  t.setText("set");
  EXPECT_EQ(audio->values()[2].bits, 9);
  EXPECT_EQ(audio->values()[1].real(), -1.0f);
  EXPECT_EQ(t.getText(), "set");
#if PLUG_HAS_PANEL_PIN_HELPERS
  EXPECT_EQ(t.getWideText(), u"set");
  // The byte E9 must become U+00E9 and not be taken as UTF-8, where it could not stand before a t.
  audio->values()[0].text = "\xE9t\xE9";  // 8-bit text widens as Latin-1
  EXPECT_EQ(t.getWideText(), u"\u00E9t\u00E9");
#endif
  module().captureMouse(&panel->size);
  EXPECT_TRUE(module().isMouseCaptured(&panel->size));
  module().releaseMouse(&panel->size);
  EXPECT_FALSE(module().isMouseCaptured(&panel->size));
}

TEST_F(Panel, PanelCallsMakeTheirRequest) {
  host::PanelInstance::Options options;
  options.recordCalls = true;
  // This local hides the recorded() function used by the audio tests. It is a second panel on the
  // same pins and values, so its writes show in audio->values().
  host::PanelInstance recorded(*lib, audio->pins(), audio->values(), options);
  auto* m = static_cast<GuiModule*>(recorded.plug()->object);
  PanelSize size{30, 20};
  // The expected ptr is the address of this array, so setText has to pass the caller's pointer on
  // and not a copy.
  static const char kText[] = "set";
  auto address = [](const void* p) { return reinterpret_cast<intptr_t>(p); };
  const RequestCase cases[] = {
      {"invalidate", [&] { return m->invalidate(), intptr_t{0}; }, GH_INVALIDATE, 0, 0, 0, 0.0f},
      {"setSize", [&] { return m->setSize(120, 80), intptr_t{0}; }, GH_SET_SIZE, 120, 80, 0, 0.0f},
      {"setOption", [&] { return m->setOption(1), intptr_t{0}; }, GH_SET_OPTION, 1, 0, 0, 0.0f},
      {"captureMouse", [&] { return m->captureMouse(&size), intptr_t{0}; }, GH_CAPTURE_MOUSE, 0, 0,
       address(&size), 0.0f},
      {"isMouseCaptured", [&] { return intptr_t{m->isMouseCaptured(&size)}; }, GH_IS_MOUSE_CAPTURED,
       0, 0, address(&size), 0.0f},
      {"releaseMouse", [&] { return m->releaseMouse(&size), intptr_t{0}; }, GH_RELEASE_MOUSE, 0, 0,
       address(&size), 0.0f},
      {"GuiPin::setInt",
       [&] {
         // An integer travels in the value word of GH_SET_VALUE with opt at 0; setFloat uses the
         // same opcode but puts its number in opt and leaves value at 0.
         return GuiPin{2, m}.setInt(-9), intptr_t{0};
       },
       GH_SET_VALUE, 2, -9, 0, 0.0f},
      {"GuiPin::setFloat",
       [&] {
         return GuiPin{1, m}.setFloat(-1.5f), intptr_t{0};
       },
       GH_SET_VALUE, 1, 0, 0, -1.5f},
      {"GuiPin::setText",
       [&] {
         return GuiPin{0, m}.setText(kText), intptr_t{0};
       },
       GH_SET_TEXT, 0, 0, address(kText), 0.0f},
  };
  for (const RequestCase& c : cases) {
    recorded.clearCalls();
    c.make();
    expectOneRequest(c, recorded.calls);
  }
  EXPECT_EQ(audio->values()[2].bits, -9);
  EXPECT_EQ(audio->values()[1].real(), -1.5f);
  EXPECT_EQ(audio->values()[0].text, "set");
}

TEST_F(Panel, CloseReturnsOneAndDeletes) {
  const size_t first = fixtureLog.size();
  // Only the destructor's line is expected, as the panel fixture logs no close hook. module() must
  // not be used after this.
  EXPECT_EQ(panel->dispatch(GM_CLOSE), 1);
  EXPECT_EQ(logFrom(first), (std::vector<std::string>{"panel destroyed"}));
}
#endif

}  // namespace

namespace {
TEST_F(Framework, TheHostSampleClockWrapsAroundLikeARealHost) {
  AudioInstance inst(*lib, recorded());
  inst.open();
  inst.bufferClock = INT32_MAX - 10;
  inst.processBlock(64);
  // From INT32_MAX - 10, 11 samples reach INT32_MIN and the other 53 go on from there. The sum has
  // to be formed without signed overflow, which is undefined in C++.
  EXPECT_EQ(inst.bufferClock, INT32_MIN + 53);
  inst.clearCalls();
  moduleOf(inst).setProcessFunction<&FixtureModule::processA>();
  inst.process(20, 4);
  EXPECT_EQ(moduleOf(inst).getSampleClock(), INT32_MIN + 73);
}
}  // namespace
