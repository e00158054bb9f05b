// Helpers the audio checks share: values for pins, a process call whose every
// buffer is inspected afterwards, and rendering the outputs of a run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/audio_instance.h"
#include "host/pins.h"
#include "validate/check.h"

namespace validate {

// Output samples outside the call's window are pre-filled with this NaN,
// which no module computes; one still there after the call was not written.
constexpr uint32_t kUnwrittenBits = 0x7FE1E1E1u;

// What a checked process call holds against the module besides the buffer
// bounds, the window and untouched inputs.
struct CallRules {
  bool finite = true;            // no NaN or infinity written into an output
  bool streamingWritten = true;  // an output announced streaming is written in full
};

// Calls process(start, count) with every output buffer pre-filled with the
// unwritten pattern and checks: guard zones intact around every buffer, no
// output sample written outside [start, start + count), no input buffer
// changed, and `rules`. Faults go to ctx.issue naming the pin, the sample and
// `where`. Returns false if any was found.
bool checkedProcess(CheckContext& ctx, host::AudioInstance& inst, int start, int count,
                    const CallRules& rules, const std::string& where);

// The values a list pin offers (a range gives every value in it, at most a
// few thousand), from its list text.
std::vector<int> listValues(const host::PinInfo& pin);

// A random value for a pin of the module: list pins from their list, signal
// inputs in [-1, 1] (ten volts), floats, ints and bools in their range,
// texts well-formed matrix messages (or, if `hostileTexts`, any of
// textSamples() and random bytes).
host::PinValue randomValue(CheckContext& ctx, const host::PinInfo& pin, bool hostileTexts = false);
// An input sample that stresses arithmetic: NaN, infinities, huge, tiny,
// denormal and negative zero.
float extremeValue(CheckContext& ctx);

// Texts the hostile checks send to text pins: empty, binary, very long,
// matrix texts well and badly formed, numbers out of every range.
const std::vector<std::string>& textSamples();
std::string randomText(CheckContext& ctx);
// A well-formed matrix reset message with random routes.
std::string randomMatrixText(CheckContext& ctx);

// Whether the run gave this pin the value instances start from (--set).
bool isStartValue(const host::PluginLibrary& lib, const host::PinInfo& pin);

// Gives every input a random value (events for audio-side pins if open).
void randomiseInputs(CheckContext& ctx, host::AudioInstance& inst, bool hostileTexts = false);

// Announces the inputs of an open instance, each streaming or static at
// random; openAndAnnounce opens it first.
void announceInputs(CheckContext& ctx, host::AudioInstance& inst);
void openAndAnnounce(CheckContext& ctx, host::AudioInstance& inst);

// Every audio-side signal output's samples over a run, as the host sees the
// window after each call: calls of nextSize() samples (processBlock) until
// `total` samples are done.
using Rendering = std::vector<std::vector<float>>;
Rendering render(host::AudioInstance& inst, int total, const std::function<int()>& nextSize);

// The signal of every audio-side signal output as the host takes it: the
// samples of an output that streams (or never announced a status), and for
// one announced as changed once or static, the level it holds from the
// announced clock on. Made before open, so that it sees every announcement.
class HostView {
 public:
  explicit HostView(host::AudioInstance& inst);
  ~HostView();
  // `beforeBlock(count)`, if given, runs before each block of `count` samples.
  Rendering render(int total, const std::function<int()>& nextSize,
                   const std::function<void(int count)>& beforeBlock = nullptr);

  // Every announcement of an output, in the order made.
  struct Announcement {
    int audioIndex;
    int32_t status;
    int32_t clock;
  };
  const std::vector<Announcement>& announcements() const { return announcements_; }

 private:
  struct Output {
    int audioIndex = 0;
    int32_t status = -1;
    float held = 0.0f;
    std::vector<std::pair<int32_t, int32_t>> pending;  // (clock, status) not yet reached
  };
  host::AudioInstance& inst_;
  std::vector<Output> outputs_;
  std::vector<Announcement> announcements_;
  std::function<void(int, int32_t, int32_t)> previous_;
};

// The audio-side signal outputs, by audio index, in the order render() gives them.
std::vector<int> signalOutputs(const host::AudioInstance& inst);

// Holds every audio-side signal output to the status it announced, as a
// host that believes it: a host stops reading an output announced static or
// changed once (and one that never announced), and stops calling a module
// that asked to sleep. An output sample that differs from the level the
// host holds, or a sleep while an output is announced streaming or while a
// streaming input still changes the outputs, is an issue. Made before open,
// so that it sees every announcement; one issue per output.
class StatusWatch {
 public:
  StatusWatch(CheckContext& ctx, host::AudioInstance& inst);
  ~StatusWatch();
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

  // The outputs that announced no status so far.
  std::vector<const host::PinInfo*> silentOutputs() const;

 private:
  struct Output {
    int audioIndex = 0;
    int32_t status = -1;  // -1: none announced yet
    int32_t since = 0;    // clock of the announcement in force
    bool announced = false;
    bool levelTaken = true;  // before any status the host holds the 0 it started with
    float level = 0.0f;
    bool reported = false;
    std::vector<std::pair<int32_t, int32_t>> pending;  // (clock, status) not yet reached
  };
  void before(int start, int count);
  void after(int start, int count);
  void judge(Output& o, int start, int count, const std::string& call);

  CheckContext& ctx_;
  host::AudioInstance& inst_;
  std::vector<Output> outputs_;
  std::function<void(int, int32_t, int32_t)> previousStatus_;
  std::function<void()> previousSleep_;
  std::function<void(int, int)> previousBefore_, previousAfter_;
  int64_t calls_ = 0;
  bool sleepAsked_ = false;      // during the current call
  int64_t asleepSince_ = 0;      // call that asked to sleep while an input streamed; 0: none
  std::string streamingInputs_;  // those inputs, named
  bool sleepReported_ = false;
};

// Names for reports.
std::string pinLabel(const host::PinInfo& pin);
std::string statusName(int32_t status);
std::string describeSample(float v);

// The instance's call log grows with every host call; long runs clear it.
void trimCalls(host::AudioInstance& inst);

// A typical session with the library's module placed in a patch: opened,
// inputs announced, random values and texts, `calls` process calls of random
// sizes, and where the library has a panel, paints and mouse moves between.
void exercise(CheckContext& ctx, const host::PluginLibrary& lib, int calls);

}  // namespace validate
