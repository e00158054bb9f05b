/*
 * Tests the code that turns a module into an LV2 plug-in: the URIs, symbols and Turtle text it
 * generates, the ports it maps, the way it runs, and finished binaries reached through their
 * descriptor. The helpers build on each other: load() pairs a private library copy with its port
 * map, Rig connects a runner to buffers for that map, and render() drives a Rig in runs of chosen
 * lengths. Transport tests assemble atoms byte by byte with AtomWriter and play them through
 * runClock(). The replaced allocation and lock functions feed shared counters, which only the
 * real-time test switches on.
 */
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/abi/pin_description.h"
#include "lv2/module_file.h"
#include "lv2/module_runner.h"
#include "lv2/port_map.h"
#include "lv2/turtle.h"
#include "tests/built_plugins.h"

// Every operator new and every mutex lock this program makes, the loaded
// modules' included, is counted while `counting` is on.
namespace {
// Stays off outside the measured loop, so what the test framework and the setup allocate or lock
// is not counted.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
}  // namespace

// AddressSanitizer brings its own operator new, which must stay: there only
// the locks are counted.
#if !defined(__SANITIZE_ADDRESS__)
#define COUNTS_ALLOCATIONS 1
namespace {
// Memory comes from malloc, so every operator delete below has to hand it back with free.
// malloc(0) may return null, which would look like a failure here, so a request for 0 bytes asks
// for 1.
void* countedAllocation(size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
// Kept out of line: inlined, GCC pairs each malloc and free with the
// operators at the call sites and warns of mismatches that are not there.
__attribute__((noinline)) void* operator new(size_t n) { return countedAllocation(n); }
__attribute__((noinline)) void* operator new[](size_t n) { return countedAllocation(n); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms are replaced too, because the compiler may pick them when it knows the size.
// free needs no size, so it is ignored.
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {
using LockFunction = int (*)(pthread_mutex_t*);
// Initialised at compile time, so it already holds null if a lock is taken before the constructors
// of this program's globals have run.
std::atomic<LockFunction> systemLock{nullptr};
}  // namespace

// Stands in front of the system's function of the same name. RTLD_NEXT finds the definition that
// comes after this one in the search order; a plain lookup could find this function again and
// recurse without end. Two threads that both see null look up the same address and store the same
// value, so the first call needs no guard of its own.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  LockFunction lock = systemLock.load();
  if (lock == nullptr) {
    lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    systemLock = lock;
  }
  if (counting.load(std::memory_order_relaxed)) locks.fetch_add(1);
  return lock(m);
}

namespace {

using namespace lv2wrap;

// The parts are joined without a separator, so binFolder() has to end in a slash.
std::string bundleFolder() { return built::binFolder() + "../lv2/"; }

// Spaces at either end are dropped and inner ones become %20. Other bytes outside letters, digits
// and - . _ ~ turn into a percent sign and two upper-case hex digits. The newline that ends one id
// is not trimmed like a space: it stays as %0A.
TEST(Lv2Uri, IdsBecomeSafeUrisWithoutOuterBlanks) {
  const struct {
    const char* id;
    const char* uri;
  } cases[] = {
      {"tolvane ZR_Matrix16X16 ", "urn:patchloom:tolvane%20ZR_Matrix16X16"},
      {"Talvo Unison Osc", "urn:patchloom:Talvo%20Unison%20Osc"},
      {"  a  ", "urn:patchloom:a"},
      {"", "urn:patchloom:"},
      {"a>b\"c\\d#e%f", "urn:patchloom:a%3Eb%22c%5Cd%23e%25f"},
      {"\xE9t\xE9\n", "urn:patchloom:%E9t%E9%0A"},
      {"x-y.z_~", "urn:patchloom:x-y.z_~"},
  };
  for (const auto& c : cases) EXPECT_EQ(pluginUri(c.id), c.uri) << c.id;
}

TEST(Lv2Turtle, TextsStayOneLiteralWhateverTheyHold) {
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {
      {"plain", R"("""plain""")"},
      {"two\nlines\n", "\"\"\"two\nlines\n\"\"\""},
      {"say \"\"\"hi\"\"\"", R"("""say \"\"\"hi\"\"\"""")"},
      {"back\\slash", R"("""back\\slash""")"},
      {"ends in a quote\"", R"("""ends in a quote\"""")"},
      {"bell\a", R"("""bell\u0007""")"},
      {"caf\xE9", R"("""caf\u00E9""")"},
  };
  for (const auto& c : cases) EXPECT_EQ(turtleString(c.text), c.literal) << c.text;
}

// Each copy is a library of its own: its own code and its own records.
TEST(Lv2PrivateCopy, EachCopyIsALibraryOfItsOwn) {
  const std::string path = host::pluginPath("matrixmixer");
  auto a = loadPrivateCopy(path), b = loadPrivateCopy(path);
  auto original = host::PluginLibrary::load(path);
  // EXPECT_STREQ compares the characters, the EXPECT_NE lines below compare the pointers. All
  // three libraries are still loaded at that point, so no address can have been reused by a later
  // load.
  EXPECT_STREQ(a->identity().uniqueId, original->identity().uniqueId);
  EXPECT_NE(a->identity().uniqueId, b->identity().uniqueId);  // two texts: two images
  EXPECT_NE(a->identity().uniqueId, original->identity().uniqueId);
}

// A temporary folder that cannot hold the copy: the cache folder does.
TEST(Lv2PrivateCopy, ATemporaryFolderThatFailsLeavesTheCacheFolder) {
  // Worked out before TMPDIR is changed, since temp_directory_path() reads that variable. The
  // process id keeps test programs running side by side out of each other's folder.
  const std::string cache =
      std::filesystem::temp_directory_path().string() + "/lv2-cache-" + std::to_string(getpid());
  std::filesystem::create_directories(cache);
  const char* tmp = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the text getenv returned. After that, tmp is only asked
  // whether it was null.
  const std::string kept = tmp ? tmp : "";
  setenv("TMPDIR", "/nonexistent-folder", 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto lib = loadPrivateCopy(host::pluginPath("unisonosc"));
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(lib->path().rfind(cache + "/patchloom-lv2-", 0), 0u) << lib->path();
  EXPECT_TRUE(std::filesystem::is_empty(cache));  // the copy's name is gone once it is loaded
  // Later tests in this process load copies as well, so the variable gets its old value back, or
  // is removed if it was not set, which differs from being empty.
  if (tmp) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
  unsetenv("XDG_CACHE_HOME");
  std::filesystem::remove_all(cache);
}

// The calls share `taken`, so their order matters: "Pulse-Out" folds to the same symbol as "Pulse
// Out" before it and gets the suffix _2. An LV2 symbol may not start with a digit or be empty,
// hence the pin_ prefix.
TEST(Lv2PortSymbol, NamesBecomeUniqueSymbols) {
  std::vector<std::string> taken;
  EXPECT_EQ(portSymbol("Pulse Out", taken), "pulse_out");
  EXPECT_EQ(portSymbol("# Sources", taken), "sources");
  EXPECT_EQ(portSymbol("Pulse-Out", taken), "pulse_out_2");
  EXPECT_EQ(portSymbol("1st", taken), "pin_1st");
  EXPECT_EQ(portSymbol("", taken), "pin_");
}

struct Loaded {
  std::unique_ptr<host::PluginLibrary> lib;
  PortMap map;
};

// Each call loads another private copy, so two Loaded values never share a library, even for the
// same module.
Loaded load(const std::string& module, const BundleOptions& options = {}) {
  Loaded l;
  l.lib = loadPrivateCopy(host::pluginPath(module));
  l.map = mapPorts(describeModule(*l.lib), options);
  return l;
}

// The reference points into `map`, which has to outlive it. A missing symbol throws, so a test
// fails there instead of checking some other port.
const Port& portNamed(const PortMap& map, const std::string& symbol) {
  for (const Port& p : map.ports)
    if (p.symbol == symbol) return p;
  throw std::runtime_error("no port " + symbol);
}

// Every data type, from descriptions made here.
TEST(Lv2PortMap, EachDataTypeBecomesItsPort) {
  // Each row is one pin and the port expected from it. "range 20,5" has its ends swapped and must
  // give 5 to 20. "a=3,b=3,c=-1" names three entries but gives 2 points, as the value 3 occurs
  // twice, with a range of -1 to 3. An empty list is still an enumeration, with no points and a
  // range of 0 to 0. A range is an integer without points.
  const struct {
    int32_t type, direction;
    const char* defaultText;
    const char* listText;
    bool panelOnly;
    // expected
    bool mapped, integer, toggled, enumeration;
    float defaultValue, minimum, maximum;
    size_t points;
  } cases[] = {
      {PT_BOOL, PIN_IN, "1", nullptr, false, true, false, true, false, 1, 0, 1, 0},
      {PT_INT, PIN_IN, "100", nullptr, false, true, true, false, false, 100, kIntMinimum,
       kIntMaximum, 0},
      {PT_FLOAT, PIN_IN, "2.5", nullptr, false, true, false, false, false, 2.5f, kFloatMinimum,
       kFloatMaximum, 0},
      {PT_LIST, PIN_IN, "1", "0,1,2", false, true, true, false, true, 1, 0, 2, 3},
      {PT_LIST, PIN_IN, "4", "range 2,16", false, true, true, false, false, 4, 2, 16, 0},
      {PT_LIST, PIN_IN, "7", "range 20,5", false, true, true, false, false, 7, 5, 20, 0},
      {PT_LIST, PIN_PROPERTY, "3", "a=3,b=3,c=-1", false, true, true, false, true, 3, -1, 3, 2},
      {PT_LIST, PIN_IN, nullptr, "", false, true, true, false, true, 0, 0, 0, 0},
      {PT_TEXT, PIN_IN, "x", nullptr, false, false, false, false, false, 0, 0, 0, 0},
      {PT_LIST, PIN_OUT, "1", "a=1", false, false, false, false, false, 0, 0, 0, 0},
      {PT_FLOAT, PIN_IN, "1", nullptr, true, false, false, false, false, 0, 0, 0, 0},
      {2, PIN_IN, nullptr, nullptr, false, false, false, false, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    host::PinInfo pin;
    // An audio index of -1 marks a pin that exists on the panel only; such a pin must end up in
    // `unmapped`.
    pin.audioIndex = c.panelOnly ? -1 : 0;
    pin.desc.dataType = c.type;
    pin.desc.direction = c.direction;
    pin.name = "Pin";
    pin.defaultText = c.defaultText ? c.defaultText : "";
    pin.listText = c.listText ? c.listText : "";
    const PortMap map = mapPorts({pin}, {});
    const std::string what = std::to_string(c.type) + " " + pin.defaultText + " " + pin.listText;
    // ASSERT rather than EXPECT: it ends the test before ports[0] is read from an empty list.
    ASSERT_EQ(map.ports.size(), c.mapped ? 1u : 0u) << what;
    EXPECT_EQ(map.unmapped.size(), c.mapped ? 0u : 1u) << what;
    // The remaining columns of an unmapped row are only filler, as there is no port to compare
    // them with.
    if (!c.mapped) continue;
    const Port& p = map.ports[0];
    EXPECT_EQ(p.kind, PortKind::Setting) << what;
    EXPECT_EQ(p.integer, c.integer) << what;
    EXPECT_EQ(p.toggled, c.toggled) << what;
    EXPECT_EQ(p.enumeration, c.enumeration) << what;
    EXPECT_EQ(p.defaultValue, c.defaultValue) << what;
    EXPECT_EQ(p.minimum, c.minimum) << what;
    EXPECT_EQ(p.maximum, c.maximum) << what;
    EXPECT_EQ(p.points.size(), c.points) << what;
  }
}

// One signal input gives two ports: the audio itself, with default 0, and a control holding the
// value the pin has when unwired, such as 5 for Detune.
TEST(Lv2PortMap, SignalInputsGetTheirUnwiredValueBesideThem) {
  const Loaded osc = load("unisonosc");
  const struct {
    const char* symbol;
    PortKind kind;
    float defaultValue;
  } cases[] = {
      {"pitch", PortKind::AudioIn, 0.0f},          {"pitch_value", PortKind::SignalValue, 0.0f},
      {"detune", PortKind::AudioIn, 0.0f},         {"detune_value", PortKind::SignalValue, 5.0f},
      {"pwm_value", PortKind::SignalValue, 5.0f},  {"output", PortKind::AudioOut, 0.0f},
      {"voice_4_offset", PortKind::Setting, 3.0f},
  };
  for (const auto& c : cases) {
    const Port& p = portNamed(osc.map, c.symbol);
    EXPECT_EQ(p.kind, c.kind) << c.symbol;
    EXPECT_EQ(p.defaultValue, c.defaultValue) << c.symbol;
  }
  // The audio port comes first, its value right after it.
  EXPECT_EQ(osc.map.ports[0].symbol, "pitch");
  EXPECT_EQ(osc.map.ports[1].symbol, "pitch_value");
  EXPECT_TRUE(osc.map.unmapped.empty());
}

TEST(Lv2PortMap, ListsBecomeEnumerationsWithTheirLabels) {
  const Loaded osc = load("unisonosc");
  const Port& wave = portNamed(osc.map, "waveform");
  EXPECT_TRUE(wave.enumeration && wave.integer);
  ASSERT_EQ(wave.points.size(), 3u);
  EXPECT_EQ(wave.points[2].label, "Pulse");
  // The value comes from the list entry and not from its position: the third point has index 2 but
  // value 3, which is also the maximum.
  EXPECT_EQ(wave.points[2].value, 3);
  EXPECT_EQ(wave.minimum, 1.0f);
  EXPECT_EQ(wave.maximum, 3.0f);
  const Port& offset = portNamed(osc.map, "voice_2_offset");
  EXPECT_EQ(offset.points[0].label, "0.01");
  EXPECT_EQ(offset.maximum, 10.0f);
}

TEST(Lv2PortMap, MatrixTextBecomesOneGainPerSourceAndTarget) {
  const Loaded mixer = load("matrixmixer", BundleOptions{"Matrix Array In", false});
  // Adding the comparison counts matches, as true adds 1. The mixer has 16 sources and 16 targets,
  // so 16 * 16 = 256 gains are expected.
  int gains = 0;
  for (const Port& p : mixer.map.ports) gains += p.kind == PortKind::Gain;
  EXPECT_EQ(gains, 256);
  const Port& g = portNamed(mixer.map, "gain_3_16");
  // Symbols and names count from 1, the stored indices from 0: gain_3_16 is source 2 and target
  // 15.
  EXPECT_EQ(g.source, 2);
  EXPECT_EQ(g.target, 15);
  EXPECT_EQ(g.name, "Source 3 to Target 16");
  EXPECT_EQ(mixer.map.timePort, -1);

  // Without the option the text is named as not mapped, not dropped.
  const Loaded plain = load("matrixmixer");
  ASSERT_EQ(plain.map.unmapped.size(), 1u);
  EXPECT_EQ(plain.map.unmapped[0].pin, "Matrix Array In");
}

TEST(Lv2PortMap, OnlyAModuleThatAsksForTimeGetsATransportPort) {
  const struct {
    const char* module;
    bool asks;
  } cases[] = {{"tempoclock", true}, {"unisonosc", false}, {"matrixmixer", false}};
  for (const auto& c : cases) {
    const Loaded l = load(c.module);
    // The answer is taken from the library alone, so the options, left at their defaults here,
    // play no part in it.
    EXPECT_EQ(asksForTime(*l.lib), c.asks) << c.module;
  }
}

// A runner with every port connected to its own buffer.
struct Rig {
  // Members are destroyed in reverse order, so the runner is gone before the library it was made
  // from is unloaded. `loaded` has to stay declared before `runner`.
  Loaded loaded;
  std::unique_ptr<ModuleRunner> runner;
  std::vector<std::vector<float>> buffers;
  std::map<std::string, float*> bySymbol;

  Rig(const std::string& module, BundleOptions options, double rate, size_t frames) {
    loaded = load(module, options);
    runner = std::make_unique<ModuleRunner>(*loaded.lib, loaded.map, rate);
    // Sized once, before any address is handed out. The runner and bySymbol keep raw pointers into
    // these vectors, so none of them may be resized after the constructor.
    buffers.resize(loaded.map.ports.size());
    for (size_t k = 0; k < loaded.map.ports.size(); ++k) {
      const Port& p = loaded.map.ports[k];
      // The time port takes events and not floats, so it gets no buffer and no entry in bySymbol;
      // port() throws for its symbol.
      if (p.kind == PortKind::Time) continue;
      const bool audio = p.kind == PortKind::AudioIn || p.kind == PortKind::AudioOut;
      // Audio ports get a whole stretch of silence, all others a single float at the port's
      // default, so a test sets only what it wants to differ.
      buffers[k].assign(audio ? frames : 1, audio ? 0.0f : p.defaultValue);
      runner->connect(static_cast<uint32_t>(k), buffers[k].data());
      bySymbol[p.symbol] = buffers[k].data();
    }
  }
  float* port(const std::string& s) { return bySymbol.at(s); }
};

// A ramp that restarts every 300 frames and runs from 0 up to 299/300. It differs from frame to
// frame, so a sample read at the wrong offset shows up in the output.
std::vector<float> sawInput(size_t frames) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(i % 300) / 300.0f;
  return v;
}

// Renders `frames` through the runner in runs of the given lengths, in turn.
struct RenderCase {
  const char* module;
  BundleOptions options;
  const char* output;
  bool streamingInput;  // a saw on every audio input
};

// Repeats the list of run lengths until `frames` are done and cuts the last run to fit. With {7,
// 1, 600} and 9000 frames, 14 rounds give 8512 frames, then come 7, 1 and a last run of 480. The
// Rig is new on every call, so no state passes from one rendering to the next.
std::vector<float> render(const RenderCase& c, const std::vector<uint32_t>& runs, size_t frames) {
  Rig rig(c.module, c.options, 48000.0, frames);
  const std::vector<float> in = sawInput(frames);
  for (size_t k = 0; k < rig.loaded.map.ports.size(); ++k)
    if (c.streamingInput && rig.loaded.map.ports[k].kind == PortKind::AudioIn)
      std::copy(in.begin(), in.end(), rig.buffers[k].begin());
  // True only when the options had the matrix text mapped. Sources 1 and 2 feed target 1 with
  // unequal gains, so the same saw on both does not cancel out, and source 16 feeds target 9.
  if (rig.loaded.map.matrixPin >= 0) {
    *rig.port("gain_1_1") = 100.0f;
    *rig.port("gain_2_1") = -50.0f;
    *rig.port("gain_16_9") = 33.0f;
  }
  // Made a std::string because == on two char pointers would compare addresses.
  if (std::string(c.module) == "unisonosc") {
    *rig.port("voices") = 8;
    *rig.port("pitch_value") = 4.0f;
  }
  rig.runner->activate();
  size_t done = 0;
  // `k` moves on even when a run has length 0, so {3000, 0, 5} gets past its zero. A list holding
  // nothing but zeros would never finish.
  for (size_t k = 0; done < frames; ++k) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<size_t>(runs[k % runs.size()], frames - done));
    // LV2 hands the same buffers at a new place: connect before each run.
    for (size_t p = 0; p < rig.loaded.map.ports.size(); ++p) {
      // Only the audio ports move on by `done`. The others hold one float for the whole rendering
      // and stay where the Rig connected them.
      const PortKind kind = rig.loaded.map.ports[p].kind;
      if (kind == PortKind::AudioIn || kind == PortKind::AudioOut)
        rig.runner->connect(static_cast<uint32_t>(p), rig.buffers[p].data() + done);
    }
    rig.runner->run(n, nullptr, 0);
    done += n;
  }
  // A copy, because the buffers go away with the Rig on return.
  return std::vector<float>(rig.port(c.output), rig.port(c.output) + frames);
}

// The module sees blocks on the host's clock whatever the runs; a module
// whose samples do not depend on where a call starts (the clock, the mixer,
// the oscillator with steady inputs) gives the same samples for any runs.
TEST(Lv2Run, RunsOfAnyLengthGiveTheSamplesOfWholeBlocks) {
  // Not a multiple of most of the lengths below, so the last run is often cut short: runs of 4096
  // leave 808 frames for the third.
  const size_t frames = 9000;
  const RenderCase cases[] = {
      {"unisonosc", {}, "output", false},
      {"tempoclock", {"", true}, "pulse_out", false},
      {"tempoclock", {"", true}, "bar_start", false},
      {"matrixmixer", {"Matrix Array In", false}, "target_1", true},
      {"matrixmixer", {"Matrix Array In", false}, "target_9", true},
  };
  // Covers single frames, lengths that change from run to run, one that is just past 512, an empty
  // run between two others, and runs of several thousand frames.
  const std::vector<std::vector<uint32_t>> runs = {{1},          {7, 1, 600}, {513}, {1024},
                                                   {3000, 0, 5}, {4096},      {256}};
  for (const RenderCase& c : cases) {
    const std::vector<float> blocks = render(c, {kBlockSize}, frames);
    // Two silent renderings would always agree, so the reference has to hold some sound for the
    // comparison to mean anything.
    bool silent = true;
    for (float v : blocks) silent = silent && v == 0.0f;
    EXPECT_FALSE(silent) << c.module << " " << c.output;
    for (const auto& r : runs) {
      const std::vector<float> got = render(c, r, frames);
      // Finds the first sample that differs, so a failure reports its place instead of printing
      // thousands of values. memcmp compares the bits: 0.0 and -0.0 count as different, two NaNs
      // with the same bits as equal.
      size_t first = 0;
      while (first < frames && std::memcmp(&got[first], &blocks[first], sizeof(float)) == 0)
        ++first;
      EXPECT_EQ(first, frames) << c.module << " " << c.output << " in runs of " << r[0];
    }
  }
}

// The oscillator takes its controls from the first sample of each call: a
// streaming pitch sounds as plughost renders it when the runs are whole
// blocks, or multiples of blocks.
TEST(Lv2Run, WholeBlockRunsKeepTheOscillatorsCalls) {
  const size_t frames = 6000;
  // The saw goes to every audio input, not to the pitch alone.
  const RenderCase osc{"unisonosc", {}, "output", true};
  const std::vector<float> blocks = render(osc, {kBlockSize}, frames);
  for (const std::vector<uint32_t>& r : {std::vector<uint32_t>{1024}, {2048, 512}, {4096}})
    EXPECT_EQ(render(osc, r, frames), blocks) << r[0];
  // Runs that end inside blocks move the calls, and the pitch is taken there.
  EXPECT_NE(render(osc, {7}, frames), blocks);
}

TEST(Lv2Run, UnwiredValueIsAddedToTheAudio) {
  // Detune and Pwm at their defaults sound as the unwired inputs do.
  Rig rig("unisonosc", {}, 44100.0, 512);
  // Port 0 is the audio port of the pitch, as the port map test above checks.
  for (float& s : rig.buffers[0]) s = 0.25f;
  *rig.port("pitch_value") = 1.5f;
  rig.runner->activate();
  rig.runner->run(512, nullptr, 0);
  const float* pitch = rig.runner->audio()->buffer(0);
  // The control is scaled by 0.1 and added to the audio: 0.25 + 1.5 * 0.1 gives about 0.4. The
  // product is formed in double and rounded to float before the sum, and the exact comparison
  // relies on that order.
  EXPECT_EQ(pitch[0], 0.25f + static_cast<float>(1.5 * 0.1));
  // Nothing was written to the Detune audio, so only its default of 5 arrives, as 0.5. Sample 100
  // shows that the value fills the block beyond its first sample.
  EXPECT_EQ(rig.runner->audio()->buffer(1)[100], static_cast<float>(5.0 * 0.1));
}

// The range is 1 to 8 and the port is rounded to the nearest integer, so 2.6 gives 3. NaN ends at
// the minimum. Converting NaN or 1e30 straight to an integer is undefined in C++, so the bounds
// have to be applied before the conversion.
TEST(Lv2Run, SettingsOutsideTheirRangeReachTheModuleBounded) {
  Rig rig("unisonosc", {}, 44100.0, 64);
  rig.runner->activate();
  const int voices = rig.runner->audio()->pinByName("Voices")->descriptionIndex;
  const struct {
    float port;
    int32_t member;
  } cases[] = {{3.0f, 3}, {99.0f, 8}, {-5.0f, 1}, {NAN, 1}, {2.6f, 3}, {1e30f, 8}};
  for (const auto& c : cases) {
    *rig.port("voices") = c.port;
    rig.runner->run(64, nullptr, 0);
    EXPECT_EQ(rig.runner->audio()->value(voices).bits, c.member) << c.port;
  }
}

// Runs of the clock with a transport change in every run, the oscillator
// with a streaming input, the mixer with a gain that changes every run:
// after a warm-up, run() allocates nothing and takes no lock.
TEST(Lv2RealTime, RunAllocatesNothingAndTakesNoLock) {
  const size_t frames = 700;
  const struct {
    const char* module;
    BundleOptions options;
  } cases[] = {
      {"tempoclock", {"", true}}, {"unisonosc", {}}, {"matrixmixer", {"Matrix Array In", false}}};
  for (const auto& c : cases) {
    Rig rig(c.module, c.options, 48000.0, frames);
    const std::vector<float> in = sawInput(frames);
    for (size_t k = 0; k < rig.loaded.map.ports.size(); ++k)
      if (rig.loaded.map.ports[k].kind == PortKind::AudioIn)
        std::copy(in.begin(), in.end(), rig.buffers[k].begin());
    rig.runner->activate();
    // This also runs while counting is on, so it must not allocate itself. The longest symbol
    // built here, gain_16_16, has 10 characters and fits the buffer that common std::string
    // implementations keep inside the object.
    auto oneRun = [&](int n) {
      TransportChange change;
      change.frame = 100;
      change.hasTempo = change.hasSpeed = change.hasPosition = true;
      // Goes through 90 to 96, so the tempo differs from the one of the run before and the change
      // cannot be skipped as a repeat.
      change.tempo = 90.0 + n % 7;
      change.speed = 1.0;
      change.beatPosition = n * 0.5;
      // The gains lie between -99.5 and 98.5 in steps of 1, so none is ever 0: source 1, target 1
      // in run 0 gives -99.5 + 17 = -82.5. Adding `n` changes every cell in every run.
      if (rig.loaded.map.matrixPin >= 0) {
        // Every cell set: the text runs to several messages.
        for (int src = 1; src <= 16; ++src)
          for (int t = 1; t <= 16; ++t)
            *rig.port("gain_" + std::to_string(src) + "_" + std::to_string(t)) =
                -99.5f + static_cast<float>((src * 16 + t + n) % 199);
      }
      rig.runner->run(static_cast<uint32_t>(frames), &change, 1);
    };
    // Eight runs of warm-up, in which buffers may still grow and first-use work may happen.
    for (int n = 0; n < 8; ++n) oneRun(n);
    // The counters are cleared before counting starts, and counting stops before the first EXPECT,
    // as the checks may allocate and lock on their own.
    allocations = 0;
    locks = 0;
    counting = true;
    for (int n = 8; n < 200; ++n) oneRun(n);
    counting = false;
#if defined(COUNTS_ALLOCATIONS)
    EXPECT_EQ(allocations.load(), 0) << c.module;
#endif
    EXPECT_EQ(locks.load(), 0) << c.module;
    // Runs 0 to 199 make 200, warm-up included, and need three messages each on average. This
    // shows the gains really were sent, so the zero counts above do not come from a mixer that had
    // nothing to do.
    if (rig.loaded.map.matrixPin >= 0) {
      EXPECT_GE(rig.runner->matrixMessages(), 3 * 200);
    }
  }
}

// The plug-in as a host loads it: the binary of a bundle, through its
// library descriptor.
struct Lv2Binary {
  // Both members stay null when a step fails, so the caller has to check `descriptor` before using
  // it. The library is never closed here, so the descriptor stays valid for as long as the program
  // runs.
  void* handle = nullptr;
  const LV2_Descriptor* descriptor = nullptr;
  explicit Lv2Binary(const std::string& bundle) {
    // RTLD_NOW resolves every symbol at once, so a missing one fails here and not in the middle of
    // a run. RTLD_LOCAL keeps the binary's symbols from serving libraries loaded later.
    handle = dlopen((bundle + "patchloom_lv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    auto entry = reinterpret_cast<LV2_Lib_Descriptor_Function>(dlsym(handle, "lv2_lib_descriptor"));
    const LV2_Lib_Descriptor* lib = entry ? entry(bundle.c_str(), nullptr) : nullptr;
    descriptor = lib ? lib->get_plugin(lib->handle, 0) : nullptr;
  }
};

struct UridTable {
  std::map<std::string, LV2_URID> ids;
  // Static, as LV2 calls it through a plain function pointer and passes the table back as the
  // handle. Ids start at 1 because LV2 reserves 0 for "no id". emplace leaves a known URI alone:
  // the first URI gets 1, the second 2, and the first asked again is still 1.
  static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
    auto& ids = static_cast<UridTable*>(h)->ids;
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
  }
};

TEST(Lv2OneRequestRule, InstancesOnTwoThreadsNeverMeetInOneLibrary) {
  const Lv2Binary binary(built::binFolder() + "fixtures/lv2/overlap_probe.lv2/");
  ASSERT_NE(binary.descriptor, nullptr) << dlerror();
  EXPECT_STREQ(binary.descriptor->URI, "urn:patchloom:overlap%20probe%20fixture");
  UridTable urids;
  LV2_URID_Map map{&urids, UridTable::map};
  const LV2_Feature mapFeature{LV2_URID__map, &map};
  // LV2 passes features as an array of pointers that ends with a null.
  const LV2_Feature* features[] = {&mapFeature, nullptr};

  constexpr int kRuns = 400;
  constexpr uint32_t kFrames = 64;
  std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
  LV2_Handle h[2];
  for (int k = 0; k < 2; ++k) {
    h[k] = binary.descriptor->instantiate(binary.descriptor, 48000.0, "", features);
    ASSERT_NE(h[k], nullptr);
    binary.descriptor->connect_port(h[k], 0, out[k].data());
    binary.descriptor->activate(h[k]);
  }
  // Each thread waits until both have arrived, so the runs overlap. Otherwise the first could be
  // finished before the second has started, and the test would pass without testing anything.
  std::atomic<int> ready{0};
  auto play = [&](int k) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int n = 0; n < kRuns; ++n) binary.descriptor->run(h[k], kFrames);
  };
  std::thread a(play, 0), b(play, 1);
  a.join();
  b.join();
  for (int k = 0; k < 2; ++k) {
    // Read only after both joins, so no thread is still writing. A last sample other than 0 is the
    // probe's sign that the instances met.
    EXPECT_EQ(out[k][kFrames - 1], 0.0f) << "instance " << k << " met the other";
    binary.descriptor->cleanup(h[k]);
  }
}

// The probe does notice: two instances of one loaded library on two threads
// meet inside it.
TEST(Lv2OneRequestRule, TheProbeNoticesInstancesThatShareALibrary) {
  auto lib = loadPrivateCopy(built::fixturePath("overlap_probe"));
  host::AudioInstance::Options options;
  // Matches the 64 frames asked of processBlock() and the index 63 read at the end.
  options.blockSize = 64;
  host::AudioInstance x(*lib, options), y(*lib, options);
  x.open();
  y.open();
  std::atomic<int> ready{0};
  auto play = [&](host::AudioInstance& i) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int n = 0; n < 400; ++n) i.processBlock(64);
  };
  std::thread a(play, std::ref(x)), b(play, std::ref(y));
  a.join();
  b.join();
  // Either instance may be the one that notices, so the sum is checked instead of a particular
  // one.
  EXPECT_GT(x.buffer(0)[63] + y.buffer(0)[63], 0.0f);
}

// Atoms as a host writes them into the clock's transport port: a sequence
// of events, each an object of properties.
class AtomWriter {
 public:
  // Keeps a reference, so the table has to outlive the writer. It must also be the table the
  // plug-in maps with, or the ids written here would mean something else to it.
  explicit AtomWriter(UridTable& urids) : urids_(urids) {}
  LV2_URID id(const char* uri) { return UridTable::map(&urids_, uri); }
  template <class T>
  void put(const T& v) {
    // Copies the value's bytes in the machine's own order, as atoms expect. This suits only plain
    // types such as integers, floats and simple structs.
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    bytes_.insert(bytes_.end(), b, b + sizeof v);
  }
  void pad() {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
  }
  size_t size() const { return bytes_.size(); }
  std::vector<unsigned char>& bytes() { return bytes_; }
  void patch32(size_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, sizeof v); }

  // One time:Position event: each property a key and a float, unless `type`
  // and `size` say otherwise. Returns where the event's body size is.
  struct Property {
    const char* key;
    float value;
    const char* type = LV2_ATOM__Float;
    uint32_t size = sizeof(float);
  };
  // Writes an 8-byte frame, the body's size and type, then the body: 8 bytes of object id and
  // type, and 24 for each property (key, context, size, type, 4-byte value, 4 of padding). Two
  // properties give a body of 8 + 48 = 56.
  size_t position(int64_t frame, const std::vector<Property>& props) {
    put(frame);
    const size_t sizeAt = size();
    put(uint32_t{0});
    put(id(LV2_ATOM__Object));
    const size_t bodyStart = size();
    put(uint32_t{0});
    put(id(LV2_TIME__Position));
    for (const Property& p : props) {
      put(id(p.key));
      put(uint32_t{0});
      // Written as given, while the value below always takes 4 bytes. A test can thus claim a
      // length the data does not have.
      put(p.size);
      put(id(p.type));
      put(p.value);
      pad();
    }
    // The size is known only now, so the 0 written above is replaced. It covers the body alone,
    // without the frame and the atom's own header.
    patch32(sizeAt, static_cast<uint32_t>(size() - bodyStart));
    return sizeAt;
  }

 private:
  UridTable& urids_;
  std::vector<unsigned char> bytes_;
};

struct ClockRun {
  double spacing;  // frames between the pulses after the change
  int pulses;
  bool running;  // Transport Run at the end
};

// The clock through its LV2 binary: one run holding `events`, then a second
// of runs with an empty sequence; the pulses of that second.
ClockRun runClock(UridTable& urids, const std::function<void(AtomWriter&)>& events) {
  // Ports 0 to 3 are the outputs, 4 is the divider and 5 takes the events. The checks here are
  // EXPECTs because ASSERT cannot be used in a function that returns a value.
  const Lv2Binary binary(bundleFolder() + "tempoclock.lv2/");
  EXPECT_NE(binary.descriptor, nullptr);
  LV2_URID_Map map{&urids, UridTable::map};
  const LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  LV2_Handle h = binary.descriptor->instantiate(binary.descriptor, 48000.0, "", features);
  EXPECT_NE(h, nullptr);
  constexpr uint32_t kRun = 256;
  std::vector<float> outs[4];
  float divide = 4.0f;
  for (int k = 0; k < 4; ++k) {
    outs[k].assign(kRun, 0.0f);
    binary.descriptor->connect_port(h, static_cast<uint32_t>(k), outs[k].data());
  }
  binary.descriptor->connect_port(h, 4, &divide);
  AtomWriter w(urids);
  w.put(uint32_t{0});  // the sequence's size, set below
  w.put(w.id(LV2_ATOM__Sequence));
  w.put(uint32_t{0});  // frames
  w.put(uint32_t{0});
  events(w);
  // An atom's size leaves out its own 8-byte header, so that is taken off the total.
  w.patch32(0, static_cast<uint32_t>(w.size() - sizeof(LV2_Atom)));
  // Exactly as long as the host says: a read past it is a read outside.
  std::unique_ptr<unsigned char[]> seq(new unsigned char[w.size()]);
  std::memcpy(seq.get(), w.bytes().data(), w.size());
  binary.descriptor->connect_port(h, 5, seq.get());
  binary.descriptor->activate(h);
  binary.descriptor->run(h, kRun);
  // Its size covers the 8-byte sequence body only, which means no events. It replaces the first
  // sequence, which would otherwise be read again in every run.
  LV2_Atom_Sequence empty{{sizeof(LV2_Atom_Sequence_Body), w.id(LV2_ATOM__Sequence)}, {0, 0}};
  binary.descriptor->connect_port(h, 5, &empty);
  std::vector<int> edges;
  // Starts from the last sample of the first run, so a pulse already high at the border is not
  // taken for a new edge.
  float before = outs[0][kRun - 1];
  // 48000 / 256 gives 187 whole runs, or 47872 frames, a little less than a second.
  for (int n = 0; n < 48000 / static_cast<int>(kRun); ++n) {
    binary.descriptor->run(h, kRun);
    for (uint32_t i = 0; i < kRun; ++i) {
      if (outs[0][i] > 0.25f && before <= 0.25f) edges.push_back(n * static_cast<int>(kRun) + i);
      before = outs[0][i];
    }
  }
  const bool running = outs[3][kRun - 1] > 0.5f;
  binary.descriptor->cleanup(h);
  // The spacing is the mean over the gaps, one fewer than the edges. It stays 0 with fewer than
  // two edges, which also avoids dividing by zero.
  ClockRun r{0.0, static_cast<int>(edges.size()), running};
  if (edges.size() >= 2)
    r.spacing = static_cast<double>(edges.back() - edges.front()) / (edges.size() - 1);
  return r;
}

// A beat at 90 bpm is 48000 * 60 / 90 = 32000 frames, and the divider of 4 makes that 8000 between
// pulses. At 120 bpm it is 6000, so a spacing of 6000 means that the tempo in the events was not
// taken.
TEST(Lv2Transport, TheClockFollowsTimePositionAndRefusesWhatIsNotOne) {
  UridTable urids;
  using P = AtomWriter::Property;
  const P playing{LV2_TIME__speed, 1.0f};
  const struct {
    const char* name;
    std::function<void(AtomWriter&)> events;
    double spacing;
    bool running = true;
  } cases[] = {
      {"90 bpm, rolling",
       [&](AtomWriter& w) {
         w.position(0, {{LV2_TIME__beatsPerMinute, 90}, playing});
       },
       8000.0},
      {"tempo as an int",
       [&](AtomWriter& w) {
         P bpm{LV2_TIME__beatsPerMinute, 0.0f, LV2_ATOM__Int, sizeof(int32_t)};
         // Puts the integer's bytes, lowest first, into the float field. The atom type says how to
         // read them; read as a float they would be a number close to 0.
         std::memcpy(&bpm.value, "\x5a\0\0\0", 4);  // 90
         w.position(0, {bpm, playing});
       },
       8000.0},
      {"no speed: the transport stands",
       [&](AtomWriter& w) {
         // Pulses keep coming at the new tempo although the transport is not running: the two are
         // checked apart.
         w.position(0, {{LV2_TIME__beatsPerMinute, 90}});
       },
       8000.0, false},
      {"tempo of 0, negative, NaN: 120 stays",
       [&](AtomWriter& w) {
         w.position(0, {{LV2_TIME__beatsPerMinute, 0}, playing});
         w.position(1, {{LV2_TIME__beatsPerMinute, -60}});
         w.position(2, {{LV2_TIME__beatsPerMinute, NAN}});
       },
       6000.0},
      {"speed of a type that holds no number",
       [&](AtomWriter& w) {
         // The second speed is a String and is passed over, so the 1.0 before it still holds and
         // the clock runs.
         w.position(0, {{LV2_TIME__beatsPerMinute, 90},
                        playing,
                        {LV2_TIME__speed, 0.0f, LV2_ATOM__String, 4}});
       },
       8000.0},
      {"an event longer than the sequence is the end of it",
       [&](AtomWriter& w) {
         w.position(0, {{LV2_TIME__beatsPerMinute, 90}, playing});
         const size_t at = w.position(10, {{LV2_TIME__beatsPerMinute, 150}});
         // The size now reaches far past the sequence, so this event must not count. Its 150 bpm
         // would give a spacing of 4800 instead of 8000.
         w.patch32(at, 0xFFFFFFF0u);
       },
       8000.0},
      {"a property longer than its object is the end of it",
       [&](AtomWriter& w) {
         // The speed comes first and is still read; the tempo after it claims more bytes than the
         // object has and is dropped, so 120 bpm stays.
         w.position(0, {playing, {LV2_TIME__beatsPerMinute, 150, LV2_ATOM__Float, 0x7FFFFFF0u}});
       },
       6000.0},
      {"an object too short to hold its type",
       [&](AtomWriter& w) {
         w.position(0, {{LV2_TIME__beatsPerMinute, 90}, playing});
         const size_t at = w.position(10, {{LV2_TIME__beatsPerMinute, 150}});
         // Four bytes cannot hold the object's id and type, which take 8, so the 150 bpm behind
         // them must not be taken.
         w.patch32(at, 4);
       },
       8000.0},
      {"events at frames outside the run, in any order",
       [&](AtomWriter& w) {
         // Neither frame lies in the run of 256, yet both events count, in the order they are
         // written. The second one wins: 75 bpm would give 9600.
         w.position(100000, {{LV2_TIME__beatsPerMinute, 75}, playing});
         w.position(-5, {{LV2_TIME__beatsPerMinute, 90}});
       },
       8000.0},
  };
  for (const auto& c : cases) {
    // Each case gets an instance of its own, so no tempo or speed carries over from the case
    // before.
    const ClockRun r = runClock(urids, c.events);
    EXPECT_GE(r.pulses, 4) << c.name;
    EXPECT_NEAR(r.spacing, c.spacing, 1.0) << c.name;
    EXPECT_EQ(r.running, c.running) << c.name;
  }
}

}  // namespace
