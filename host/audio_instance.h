// One audio instance (module type 1) driven as the host drives it: sample
// rate and block size, pin descriptions, open, process calls, events; and
// every audio host service answered.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/abi/audio_protocol.h"
#include "framework/abi/host_services.h"
#include "host/host_call.h"
#include "host/pins.h"
#include "host/plugin_library.h"
#include "host/request_watch.h"

namespace host {

// The host's transport, from which HostTimeInfo is answered.
struct Transport {
  bool available = true;  // false: AH_GET_TIME_INFO answers null
  bool playing = false;
  double tempo = 120.0;
  double beatPosition = 0.0;  // at element 0 of the current buffers
};

class AudioInstance {
 public:
  struct Options {
    bool withCallback = true;  // false: makeModule gets a null HostCallback
    float sampleRate = 44100.0f;
    int blockSize = 1024;
    int reportedPinCount = -1;  // AH_GET_PIN_COUNT; -1: the audio-side pins described
    // Keep every host call in `calls`, for tests. Off, a long render's
    // memory stays flat.
    bool recordCalls = false;
    // The instance's name in what a supervisor reports (see request_watch.h).
    std::string label;
  };

  // makeModule(0, 1, ...). Throws LoadError if the library makes no instance.
  AudioInstance(const PluginLibrary& lib, Options options);
  explicit AudioInstance(const PluginLibrary& lib) : AudioInstance(lib, Options()) {}
  ~AudioInstance();  // closes the instance if it is still open
  AudioInstance(const AudioInstance&) = delete;
  AudioInstance& operator=(const AudioInstance&) = delete;

  AudioPlug* plug() { return plug_; }
  intptr_t dispatch(int32_t opcode, intptr_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  // Dispatcher requests, keeping the host's own copy in step.
  void setSampleRate(float rate);
  void setBlockSize(int size);
  float sampleRate() const { return sampleRate_; }
  int blockSize() const { return blockSize_; }

  // Descriptions by description index; audio-side pins by audio index in audioPin().
  const std::vector<PinInfo>& pins() const { return pins_; }
  const PinInfo* pinByName(const std::string& name) const;
  const PinInfo* audioPin(int audioIndex) const;
  int audioPinCount() const { return audioPinCount_; }

  // Allocates the pin buffers, writes their addresses and every pin's default
  // value into the members the descriptions name, then AM_OPEN.
  void open();
  // AM_CLOSE. The instance is gone afterwards.
  void close();
  bool isOpen() const { return open_; }

  // Writes a pin's value into its member (texts: the host keeps the text and
  // writes its address). No event.
  void writeValue(int descriptionIndex, const PinValue& value);
  const PinValue& value(int descriptionIndex) const { return values_.at(descriptionIndex); }
  // The host's value of every pin, by description index (panel pins too).
  std::vector<PinValue>& values() { return values_; }
  // writeValue, then EV_PIN_STATUS for the pin (if it is audio-side).
  void changeValue(int descriptionIndex, const PinValue& value, int32_t status = STATUS_ONCE);

  // EV_PIN_STATUS for an audio-side pin, stamped with the current sample clock.
  void sendPinStatus(int audioIndex, int32_t status);
  void sendEvent(ModuleEvent ev);
  // EV_PIN_STATUS for every audio-side input, with its status (static unless
  // set with setInputStatus), as a host does after open.
  void announceInputs();
  void setInputStatus(int audioIndex, int32_t status) { inputStatus_.at(audioIndex) = status; }
  // The status the host last gave an audio-side pin with EV_PIN_STATUS
  // (static before any event; a change once reads as static afterwards, as
  // the framework keeps it).
  int32_t sentStatus(int audioIndex) const {
    return audioIndex >= 0 && audioIndex < audioPinCount_ ? sentStatus_[audioIndex] : STATUS_STATIC;
  }

  // Buffer of an audio-side signal pin, 16-byte aligned, `bufferCapacity` long.
  float* buffer(int audioIndex);
  int bufferCapacity() const { return capacity_; }
  // False once anything wrote into the guard zones around that buffer.
  bool guardsIntact(int audioIndex) const;

  // The process function as the host last read it from the plug.
  void process(int start, int count);
  // process(0, count) unless sleeping (or `evenAsleep`: a host may go on
  // calling), then the clock and transport move on. Events the module
  // queued (AH_ADD_EVENT) that fall in the block are delivered at their
  // time, splitting the process call there.
  void processBlock(int count, bool evenAsleep = false);

  // Events the module added (AH_ADD_EVENT): the host copies the record at
  // the call and delivers it back through the event entry at its time, in
  // time order, events of one time in the order added. An event whose time
  // has passed or is now goes before the next stretch of samples. A host
  // that drives the calls itself asks for the due events before each
  // stretch and ends the stretch before the next one.
  //
  // Delivers every added event due at element `offset` of the current
  // buffers (its time at or before bufferClock + offset); events the
  // delivered ones add and that are due too follow at once.
  void deliverAddedEvents(int offset);
  // The element, after `offset` and before `end`, where the next added
  // event falls; `end` if none does.
  int nextAddedEvent(int offset, int end) const;
  // The queue is bounded: a module that adds events faster than they come
  // due (or keeps adding them for the current sample) has the ones beyond
  // the bound refused, and they are counted here.
  static constexpr int kMaxAddedEvents = 4096;
  int addedEventsWaiting() const { return static_cast<int>(pendingEvents_.size()); }
  int64_t refusedEvents() const { return refusedEvents_; }
  // Called for every added event the host queued, with the earliest clock it
  // can be delivered at (the end of the process call that added it, or the
  // current clock outside one), and for every added event as it is
  // delivered, with the clock the module reads meanwhile.
  std::function<void(const ModuleEvent& ev, int32_t earliest)> onEventAdded;
  std::function<void(const ModuleEvent& ev, int32_t clock)> onAddedEventDelivered;

  bool sleeping() const { return sleeping_; }
  // The clock of element 0 of the buffers; a process call at `start` reads
  // bufferClock + start from AH_GET_SAMPLE_CLOCK.
  int32_t bufferClock = 0;
  Transport transport;

  // Last status each audio-side output announced, and when.
  struct OutputStatus {
    int32_t status = -1;  // -1: never announced
    int32_t clock = 0;
  };
  const std::vector<OutputStatus>& outputStatus() const { return outputStatus_; }

  // Every call the module made, in order, when Options::recordCalls is on.
  // clearCalls() between steps.
  std::vector<HostCall> calls;
  void clearCalls() { calls.clear(); }

  // Called for AH_SEND_TO_PANEL once the current call into the module has
  // returned (a host makes one request at a time per library).
  std::function<void(const std::string& bytes)> onSendToPanel;
  // Called for every AH_SET_PIN_STATUS.
  std::function<void(int audioIndex, int32_t status, int32_t clock)> onPinStatus;
  // Called for every AH_SLEEP.
  std::function<void()> onSleep;
  // Called around every process call, for whoever watches what it writes.
  std::function<void(int start, int count)> beforeProcess, afterProcess;

 private:
  // The instance the plug belongs to serves the call; a null or unknown plug
  // gets 0.
  static intptr_t PLUG_CDECL hostEntry(ModulePlug* plug, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float opt);
  intptr_t serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  void allocateBuffers(int capacity);
  void deliverPanelMessages();

  // This instance answers its module's calls on this thread without a lock
  // while one of its requests runs (see plug_registry.h).
  struct ServingScope {
    explicit ServingScope(AudioInstance* self);
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;
    const ModulePlug* plugBefore;
    AudioInstance* instanceBefore;
  };

  // Runs fn() as one request of this instance (see callPlugin).
  template <class Fn>
  auto request(Request r, Fn&& fn) {
    const ServingScope serving(this);
    return callPlugin(library_, options_.label, r, std::forward<Fn>(fn));
  }

  Options options_;
  std::string library_;  // path of the library, for reports
  AudioPlug* plug_ = nullptr;
  ProcessEntry process_ = nullptr;
  bool open_ = false;
  bool closed_ = false;
  bool sleeping_ = false;
  int depth_ = 0;  // nesting of calls into the module
  float sampleRate_;
  int blockSize_;
  int32_t callClock_ = 0;
  int32_t callEnd_ = 0;  // the clock after the running process call's last sample
  bool inProcess_ = false;
  HostTimeInfo timeInfo_{};
  std::vector<PinInfo> pins_;
  std::vector<PinValue> values_;
  // The texts whose addresses text members hold, by description index: a
  // member's text lives until the host writes that pin again, whatever
  // happens to values_ meanwhile.
  std::vector<std::string> memberTexts_;
  int audioPinCount_ = 0;
  std::vector<int> audioToDescription_;
  std::vector<int32_t> inputStatus_;
  std::vector<int32_t> sentStatus_;
  std::vector<OutputStatus> outputStatus_;
  int capacity_ = 0;
  std::vector<std::unique_ptr<float[]>> storage_;
  std::vector<float*> buffers_;
  std::vector<ModuleEvent> pendingEvents_;  // in time order, at most kMaxAddedEvents
  int64_t refusedEvents_ = 0;
  std::deque<std::string> pendingPanelMessages_;
};

}  // namespace host
