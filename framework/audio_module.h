// Base of every audio module (module type 1).
//
// Rules every module keeps:
//  - no allocation, no lock, no thread and no host request inside a process
//    call, unless the module's own behaviour says so;
//  - failures are return values (0, null, false); nothing is logged or shown;
//  - the host makes one request at a time per library; nothing here locks.
//
// A module derives from AudioModule, answers describePin, installs its process
// functions with setProcessFunction<&Module::fn>() and overrides the hooks it
// needs. Its open steps go in onOpen (and, where they must come before the
// pin table exists, beforePinTable): open itself is the framework's, so the
// table is always built at the same point. Host requests are named calls
// (sleep, timeInfo, pin(i).sendStatus, ...); a module never sees an opcode.
#pragma once

#include "framework/abi/audio_protocol.h"
#include "framework/abi/host_services.h"
#include "framework/abi/pin_description.h"
#include "framework/version.h"

class AudioModule;

// Run-time record of one audio-side pin, owned by the pin table.
class AudioPin {
 public:
  virtual ~AudioPin() = default;

  // AH_SET_PIN_STATUS for this pin.
  void sendStatus(int32_t clock, int32_t newStatus);
#if PLUG_HAS_PIN_HELPERS
  bool query();
  void pinOp4(int32_t value, void* ptr);
  float currentValue();
#else
  PLUG_CALL_NOT_IN_THIS_VERSION(query, "2230")
  PLUG_CALL_NOT_IN_THIS_VERSION(pinOp4, "2230")
  PLUG_CALL_NOT_IN_THIS_VERSION(currentValue, "2230")
#endif

  void* variable = nullptr;  // member, storage, or null
  AudioModule* module = nullptr;
  int32_t index = 0;  // audio-side index
  int32_t status = STATUS_STATIC;
  int32_t dataType = 0;
  union {
    int16_t list;
    uint8_t boolean;
    float real;
    int32_t integer;
    float* buffer;
  } storage{};  // the value when the module named no member
};

namespace plug_detail {
template <class C>
C classOf(void (C::*)(int32_t, int32_t));
template <class C>
C classOfCall(void (C::*)());
}  // namespace plug_detail

class AudioModule {
 public:
  AudioModule(HostCallback host, void* hostData);
  AudioModule(const AudioModule&) = delete;
  AudioModule& operator=(const AudioModule&) = delete;

  // Virtual operations, in slot order.
  virtual ~AudioModule();
  virtual void onPinStatus(AudioPin* pin);
  virtual void onEvent(ModuleEvent* ev);
  virtual intptr_t dispatch(int32_t opcode, intptr_t index, int32_t value, void* ptr, float opt);
  // The module's own open steps that must come before the pin table is
  // built; pin(i) is detached here.
  virtual void beforePinTable();
  // The module's own open steps, once the pin table is built.
  virtual void onOpen();
  virtual void close();
  virtual void spareHook(int32_t, int32_t);
  virtual void setSampleRate(float rate);
  virtual void setBlockSize(int32_t size);
  virtual float getSampleRate();
  virtual int32_t getBlockSize();
  virtual bool describePin(int32_t index, PinDescription* desc);
  virtual bool spareQuery1(int32_t);
  virtual bool spareQuery2(int32_t);
  virtual void onNotify();
#if PLUG_HAS_NOTIFY_INDEX
  virtual void onNotifyIndex(int32_t index);
#endif
  virtual void onEventData(int32_t time, int32_t value, EventValue2 value2);
  virtual void onRequest(int32_t value, int32_t index, void* ptr);

  // AM_OPEN: beforePinTable(), the pin table built from describePin, then
  // onOpen(). Not virtual: a module cannot leave its pins detached by
  // building the table too late or not at all.
  void open();

  // The host's services, one call per request. Each is skipped, reading as
  // 0 or null, when the instance has no host callback.
  int32_t getSampleClock();
  // AH_GET_TIME_INFO: tempo, musical position and transport, or null.
  const HostTimeInfo* timeInfo();
  // AH_SLEEP: the outputs have settled; the host may stop the process calls
  // until an event arrives.
  void sleep();
  // AH_QUERY_TEXT with a buffer of the module's own.
  void queryText(char (&buffer)[QUERY_TEXT_ROOM]);
#if PLUG_HAS_PANEL_BASE
  // AH_SEND_TO_PANEL: `count` bytes for this module's panel part, which gets
  // them as an audio message.
  void sendToPanel(const void* bytes, int32_t count);
#else
  PLUG_CALL_NOT_IN_THIS_VERSION(sendToPanel, "2170 and 2230, which have a panel part")
#endif

  // The request itself, for the framework's named calls and for tests that
  // play a host's part; a module uses the named calls. 0 without calling
  // when the instance has no host callback.
  intptr_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  // Pin i of the table. An index the table does not hold yields a detached
  // pin whose sendStatus does nothing, so a host that reported fewer pins than
  // a module uses cannot make it write outside the table.
  AudioPin& pin(int32_t i);
  int32_t pinCount() const { return pinCount_; }

  void setProcessFunction(ProcessFunctionWords fn);
  template <auto Fn>
  void setProcessFunction() {
    setProcessFunction(ProcessFunctionWords{&processEntry<Fn>, 0, 0, 0});
  }

  // The plain function the host calls for member function Fn.
  template <auto Fn>
  static void PLUG_CDECL processEntry(void* module, int32_t start, int32_t count) {
    using Module = decltype(plug_detail::classOf(Fn));
    // No exception may cross into the host.
    try {
      (static_cast<Module*>(static_cast<AudioModule*>(module))->*Fn)(start, count);
    } catch (...) {
    }
  }

#if PLUG_HAS_PIN_HELPERS
  // AH_ADD_EVENT: an event the host delivers back at its time.
  void addEvent(int32_t time, int32_t kind, int32_t value, int32_t value2, intptr_t target);
  // An EV_CALL event that runs member function Fn at sample clock `time`.
  template <auto Fn>
  void scheduleCall(int32_t time) {
    scheduleCallEntry(time, &callEntry<Fn>);
  }
#else
  PLUG_CALL_NOT_IN_THIS_VERSION(addEvent, "2230")
  template <auto Fn, class... Args>
  void scheduleCall(Args&&...) {
    static_assert(plug_detail::kNotInThisVersion<decltype(Fn), Args...>,
                  "scheduleCall: framework " PLUG_VERSION_TEXT
                  " does not have this call; it is in framework 2230");
  }
#endif

  ModulePlug* plug() { return asModulePlug(&plug_); }
  const ProcessFunctionWords& processFunction() const { return processFunction_; }

 private:
  typedef void(PLUG_CDECL* CallEntry)(void* module);
  template <auto Fn>
  static void PLUG_CDECL callEntry(void* module) {
    using Module = decltype(plug_detail::classOfCall(Fn));
    (static_cast<Module*>(static_cast<AudioModule*>(module))->*Fn)();
  }
#if PLUG_HAS_PIN_HELPERS
  void scheduleCallEntry(int32_t time, CallEntry entry);
#endif
  void buildPinTable();
  void initialisePin(AudioPin& pin, int32_t index, void* member, int32_t dataType);

  static intptr_t PLUG_CDECL dispatchEntry(ModulePlug* plug, int32_t opcode, intptr_t index,
                                           int32_t value, void* ptr, float opt);
  static void PLUG_CDECL eventEntry(void* module, ModuleEvent* ev);
  static void PLUG_CDECL processNothing(void* module, int32_t start, int32_t count);

  HostCallback host_;
  AudioPlug plug_;
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 1024;
  AudioPin* pinTable_ = nullptr;
  ProcessFunctionWords processFunction_;
  int32_t pinCount_ = 0;
  AudioPin detachedPin_;
  // EV_CALL runs only entries this instance scheduled itself, so an event
  // cannot make the module jump to an arbitrary address.
  static constexpr int kMaxCallEntries = 4;
  CallEntry callEntries_[kMaxCallEntries] = {};
};
