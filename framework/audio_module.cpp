#include "framework/audio_module.h"

#include <cstring>
#include <new>

namespace {
#if PLUG_HAS_PROCESS_RECORD
// One per library, as the host expects; rewritten at every request.
ProcessFunctionRecord processRecord;
#endif
// Word 0 of the audio plug: any constant, nobody reads it.
constexpr uint32_t kAudioPlugTag = 0x41554450u;
}  // namespace

void AudioPin::sendStatus(int32_t clock, int32_t newStatus) {
  if (module == nullptr) return;  // detached pin
  module->callHost(AH_SET_PIN_STATUS, index, newStatus,
                   reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
}

#if PLUG_HAS_PIN_HELPERS
bool AudioPin::query() { return module != nullptr && module->callHost(AH_QUERY_PIN, index) != 0; }

void AudioPin::pinOp4(int32_t value, void* ptr) {
  if (module != nullptr) module->callHost(AH_PIN_OP_4, index, value, ptr);
}

float AudioPin::currentValue() {
  // Only a signal pin's variable holds a buffer address; any other holds a
  // value that must not be read as one.
  if (module == nullptr || variable == nullptr || dataType != PT_SIGNAL) return 0.0f;
  const float* samples = *static_cast<float* const*>(variable);
  // If the process call starts at clock 1000 and the buffer at 960, element is 40, which needs a
  // block size of at least 41.
  const intptr_t element =
      module->callHost(AH_GET_SAMPLE_CLOCK) - module->callHost(AH_GET_BUFFER_CLOCK, index);
  // The host's clocks decide the element; one outside the block is no sample.
  if (samples == nullptr || element < 0 || element >= module->getBlockSize()) return 0.0f;
  return samples[element];
}
#endif

AudioModule::AudioModule(HostCallback host, void* hostData)
    : host_(host), processFunction_{&processNothing, 0, 0, 0} {
  std::memset(&plug_, 0, sizeof plug_);
  plug_.tag = kAudioPlugTag;
  plug_.plugVersion = 1;
  plug_.hostData = hostData;
  // The entries receive this word as void* and cast it to AudioModule*, so it must be stored as
  // that type, not as a derived one.
  plug_.object = this;
  plug_.dispatch = &dispatchEntry;
  // Until the module installs its own function, the host finds a callable one here that leaves the
  // buffers alone.
  plug_.process = processFunction_.code;
  plug_.eventEntry = &eventEntry;
}

AudioModule::~AudioModule() { delete[] pinTable_; }

void AudioModule::onPinStatus(AudioPin*) {}

void AudioModule::onEvent(ModuleEvent* ev) {
  if (ev == nullptr) return;
  switch (ev->kind) {
    case EV_PIN_STATUS: {
      // A pin the table does not hold has no record to update.
      if (ev->target < 0 || ev->target >= pinCount_) return;
      AudioPin& p = pinTable_[ev->target];
      // An entry no description initialised belongs to no module to tell.
      if (p.module == nullptr) return;
      // Stored before the hook runs, so onPinStatus can read the new status from the pin.
      p.status = ev->value;
      p.module->onPinStatus(&p);
      // The hook still sees STATUS_ONCE; afterwards the record reads STATUS_STATIC.
      if (ev->value == STATUS_ONCE) p.status = STATUS_STATIC;
      return;
    }
    case EV_DATA:
      onEventData(ev->time, ev->value, static_cast<EventValue2>(ev->value2 & 0xFFFF));
      return;
    case EV_CALL:
      for (CallEntry entry : callEntries_) {
        if (entry != nullptr && reinterpret_cast<intptr_t>(entry) == ev->target) {
          entry(this);
          return;
        }
      }
      return;
    default: return;
  }
}

intptr_t AudioModule::dispatch(int32_t opcode, intptr_t index, int32_t value, void* ptr,
                               float opt) {
  switch (opcode) {
    case AM_OPEN: open(); return 0;
    case AM_CLOSE:
      close();
      // The virtual destructor frees the derived object too. No member may be touched after this.
      delete this;
      return 1;
    case AM_SET_SAMPLE_RATE: setSampleRate(opt); return 0;
    case AM_SET_BLOCK_SIZE: setBlockSize(value); return 0;
    case AM_DESCRIBE_PIN:
      if (ptr == nullptr) return 0;
      return describePin(static_cast<int32_t>(index), static_cast<PinDescription*>(ptr)) ? 1 : 0;
    case AM_NOTIFY: onNotify();
#if PLUG_HAS_NOTIFY_INDEX
      if (index > 0) onNotifyIndex(static_cast<int32_t>(index));
#endif
      return 0;
    case AM_REQUEST: onRequest(value, static_cast<int32_t>(index), ptr); return 0;
#if PLUG_HAS_PROCESS_RECORD
    case AM_GET_PROCESS_RECORD:
      // The instances share this record, so it describes whichever was asked last. It points at
      // processFunction_ itself, so a later setProcessFunction shows through it.
      processRecord = ProcessFunctionRecord{1, 16, &processFunction_, 0};
      return reinterpret_cast<intptr_t>(&processRecord);
#endif
    default: return 0;
  }
}

// Binds a table entry to its value. A member named by the description is used directly; otherwise
// variable points into the entry's own storage for the types handled below, so the entry must not
// be moved or copied afterwards.
void AudioModule::initialisePin(AudioPin& p, int32_t index, void* member, int32_t dataType) {
  p.module = this;
  p.index = index;
  p.dataType = dataType;
  p.status = STATUS_STATIC;
  p.variable = member;
  p.storage.buffer = nullptr;
  if (member != nullptr) return;
  switch (dataType) {
    case PT_LIST:
      p.storage.list = 0;
      p.variable = &p.storage;
      break;
    case PT_BOOL:
      p.storage.boolean = 0;
      p.variable = &p.storage;
      break;
    case PT_SIGNAL:
      p.storage.buffer = reinterpret_cast<float*>(callHost(AH_GET_PIN_BUFFER, index));
      p.variable = &p.storage;
      break;
    case PT_FLOAT:
      p.storage.real = 0.0f;
      p.variable = &p.storage;
      break;
#if PLUG_STORES_INT_PINS
    case PT_INT:
      p.storage.integer = 0;
      p.variable = &p.storage;
      break;
#endif
    default: break;  // no storage: the variable stays null
  }
}

void AudioModule::open() {
  beforePinTable();
  buildPinTable();
  onOpen();
}

void AudioModule::buildPinTable() {
  const intptr_t reported = callHost(AH_GET_PIN_COUNT);
  // A count no table could hold is treated as none.
  const int32_t count = (reported > 0 && reported <= 65536) ? static_cast<int32_t>(reported) : 0;
  delete[] pinTable_;
  pinTable_ = nullptr;
  pinCount_ = 0;
  if (count > 0) {
    pinTable_ = new (std::nothrow) AudioPin[count];
    if (pinTable_ != nullptr) pinCount_ = count;
  }

  PinDescription desc;
  std::memset(&desc, 0, sizeof desc);
  int32_t j = 0;
  int32_t i = 0;
  bool described = describePin(0, &desc);
  while (described && i < pinCount_) {
#if PLUG_SKIPS_PANEL_ONLY_PINS
    if (!isPanelOnly(desc.flags)) {
      initialisePin(pinTable_[i], i, desc.variable, desc.dataType);
      ++i;
    }
#else
    initialisePin(pinTable_[i], i, desc.variable, desc.dataType);
    ++i;
#endif
    ++j;
    std::memset(&desc, 0, sizeof desc);
    described = describePin(j, &desc);
  }
  // Keep asking until the module says there are no more descriptions, as the
  // host-reported count may be smaller than the module's list.
  while (described) {
    ++j;
    std::memset(&desc, 0, sizeof desc);
    described = describePin(j, &desc);
  }

  std::memset(&desc, 0, sizeof desc);
  describePin(j - 1, &desc);
#if PLUG_SKIPS_PANEL_ONLY_PINS
  if (isPanelOnly(desc.flags)) return;
#endif
  if ((desc.flags & PF_LAST_REPEATS) == 0 || i >= pinCount_) return;
  for (; i < pinCount_; ++i) initialisePin(pinTable_[i], i, nullptr, desc.dataType);
}

void AudioModule::beforePinTable() {}
void AudioModule::onOpen() {}
void AudioModule::close() {}
void AudioModule::spareHook(int32_t, int32_t) {}
void AudioModule::setSampleRate(float rate) { sampleRate_ = rate; }
void AudioModule::setBlockSize(int32_t size) { blockSize_ = size; }
float AudioModule::getSampleRate() { return sampleRate_; }
int32_t AudioModule::getBlockSize() { return blockSize_; }
bool AudioModule::describePin(int32_t, PinDescription*) { return false; }
bool AudioModule::spareQuery1(int32_t) { return false; }
bool AudioModule::spareQuery2(int32_t) { return false; }
void AudioModule::onNotify() {}
#if PLUG_HAS_NOTIFY_INDEX
void AudioModule::onNotifyIndex(int32_t) {}
#endif
void AudioModule::onEventData(int32_t, int32_t, EventValue2) {}
void AudioModule::onRequest(int32_t, int32_t, void*) {}

intptr_t AudioModule::callHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (host_ == nullptr) return 0;
  return host_(plug(), opcode, index, value, ptr, opt);
}

int32_t AudioModule::getSampleClock() {
  return static_cast<int32_t>(callHost(AH_GET_SAMPLE_CLOCK));
}

const HostTimeInfo* AudioModule::timeInfo() {
  return reinterpret_cast<const HostTimeInfo*>(
      callHost(AH_GET_TIME_INFO, 0, TIME_INFO_REQUEST, nullptr, 0.0f));
}

void AudioModule::sleep() { callHost(AH_SLEEP); }

void AudioModule::queryText(char (&buffer)[QUERY_TEXT_ROOM]) {
  callHost(AH_QUERY_TEXT, 0, 0, buffer, 0.0f);
}

#if PLUG_HAS_PANEL_BASE
void AudioModule::sendToPanel(const void* bytes, int32_t count) {
  // The host only reads the bytes; the request's word is not const.
  callHost(AH_SEND_TO_PANEL, count, 0, const_cast<void*>(bytes));
}
#endif

AudioPin& AudioModule::pin(int32_t i) {
  if (i >= 0 && i < pinCount_) return pinTable_[i];
  // Reset at each miss, so nothing an earlier caller wrote survives. References from two misses
  // name the same object.
  detachedPin_ = AudioPin();
  return detachedPin_;
}

void AudioModule::setProcessFunction(ProcessFunctionWords fn) {
  const ProcessFunctionWords& now = processFunction_;
  if (fn.code == now.code &&
      ((fn.code == nullptr && now.code == nullptr) ||
       (fn.word1 == now.word1 && fn.word2 == now.word2 && fn.word3 == now.word3))) {
    return;
  }
  processFunction_ = fn;
  // The plug word must change before the notice, because the host reads it again on
  // AH_PROCESS_CHANGED.
  plug_.process = fn.code;
  callHost(AH_PROCESS_CHANGED);
}

#if PLUG_HAS_PIN_HELPERS
void AudioModule::addEvent(int32_t time, int32_t kind, int32_t value, int32_t value2,
                           intptr_t target) {
  ModuleEvent ev{time, kind, value, value2, target, 0};
  callHost(AH_ADD_EVENT, 0, 0, &ev);
}

void AudioModule::scheduleCallEntry(int32_t time, CallEntry entry) {
  // Slots fill from the front and are not cleared, so the first empty one ends the search and a
  // repeated entry reuses its slot. Recording comes before addEvent because onEvent runs only
  // entries found here.
  for (CallEntry& slot : callEntries_) {
    if (slot == entry) break;
    if (slot == nullptr) {
      slot = entry;
      break;
    }
  }
  addEvent(time, EV_CALL, 0, 0, reinterpret_cast<intptr_t>(entry));
}
#endif

intptr_t PLUG_CDECL AudioModule::dispatchEntry(ModulePlug* plug, int32_t opcode, intptr_t index,
                                               int32_t value, void* ptr, float opt) {
  if (plug == nullptr) return 0;
  auto* module = static_cast<AudioModule*>(asAudioPlug(plug)->object);
  // No exception may cross into the host.
  try {
    return module->dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

void PLUG_CDECL AudioModule::eventEntry(void* module, ModuleEvent* ev) {
  try {
    static_cast<AudioModule*>(module)->onEvent(ev);
  } catch (...) {
  }
}

void PLUG_CDECL AudioModule::processNothing(void*, int32_t, int32_t) {}
