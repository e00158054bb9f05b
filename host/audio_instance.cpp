/*
 * Drives one audio module through its whole life and answers the calls it makes back. Requests go
 * out through dispatch, sendEvent and process, and while one runs the module can call hostEntry,
 * which finds the owning instance and passes the call to serve. What serve records there (sleep
 * state, queued events, panel messages, output status) is acted on later by processBlock and
 * deliverPanelMessages. The constructor makes the plug and reads its pins. open must then follow
 * before signal pins have buffers, and after close the request methods do nothing.
 */
#include "host/audio_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/plug_registry.h"

namespace host {
namespace {
constexpr int kGuard = 16;                    // floats of guard zone on each side of a buffer
// Compared as bits rather than as a float, because a NaN is unequal even to itself.
constexpr uint32_t kGuardBits = 0x7FA5A5A5u;  // a NaN no module computes

// The sample clock is a 32-bit count that wraps, as a real host's does.
int32_t clockPlus(int32_t clock, int32_t samples) {
  // The sum is taken unsigned because signed overflow is undefined in C++. 2147483647 plus 1 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(samples));
}
// Signed distance from one clock to another, right across the wrap as long as the two lie less
// than 2^31 samples apart. From 2147483647 to -2147483647 is 2, where a plain comparison would put
// the second clock far in the past.
int32_t clockDistance(int32_t from, int32_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

PlugRegistry<AudioInstance>& audioPlugs() {
  static PlugRegistry<AudioInstance> registry;
  return registry;
}

// Sorts an opcode into the kind of request that callPlugin is told about. Opcodes not listed count
// as Other, so a new one works without a change here.
Request dispatchRequest(int32_t opcode) {
  switch (opcode) {
    case AM_OPEN: return Request::Open;
    case AM_CLOSE: return Request::Close;
    case AM_SET_SAMPLE_RATE:
    case AM_SET_BLOCK_SIZE:
    case AM_DESCRIBE_PIN: return Request::Setup;
    default: return Request::Other;
  }
}

float guardValue() {
  float f;
  std::memcpy(&f, &kGuardBits, sizeof f);
  return f;
}
}  // namespace

std::vector<HostCall> callsWith(const std::vector<HostCall>& calls, int32_t opcode) {
  std::vector<HostCall> out;
  for (const HostCall& c : calls)
    if (c.opcode == opcode) out.push_back(c);
  return out;
}

// The pair served before is kept in the scope, so a request made while another instance's request
// runs on this thread can hand back to it afterwards.
AudioInstance::ServingScope::ServingScope(AudioInstance* self) {
  PlugRegistry<AudioInstance>::serve(asModulePlug(self->plug_), self, plugBefore, instanceBefore);
}

// Puts the earlier pair back. The pair this displaces lands in two locals and is dropped.
AudioInstance::ServingScope::~ServingScope() {
  const ModulePlug* plug;
  AudioInstance* instance;
  PlugRegistry<AudioInstance>::serve(plugBefore, instanceBefore, plug, instance);
}

AudioInstance::AudioInstance(const PluginLibrary& lib, Options options)
    : options_(options),
      library_(lib.path()),
      sampleRate_(options.sampleRate),
      blockSize_(options.blockSize) {
  ModulePlug* made = nullptr;
  {
    // plug_ is still null while makeModule runs, so calls the module makes from inside it are tied
    // to this instance by the Making scope. The plug itself is registered only after it has been
    // returned.
    PlugRegistry<AudioInstance>::Making making(audioPlugs(), this);
    made = request(Request::Make, [&] {
      return lib.makeModule(0, MODULE_TYPE_AUDIO, options.withCallback ? &hostEntry : nullptr,
                            this);
    });
  }
  if (made == nullptr) throw LoadError(lib.path() + ": makeModule(0, 1) answered null");
  audioPlugs().add(made, this);
  plug_ = asAudioPlug(made);
  process_ = plug_->process;
  dispatch(AM_SET_SAMPLE_RATE, 0, 0, nullptr, sampleRate_);
  dispatch(AM_SET_BLOCK_SIZE, 0, blockSize_);
  pins_ = readPinList(
      [this](int j, PinDescription* d) {
        // Cleared first, so that fields the module leaves unfilled read as zero and not as
        // leftovers.
        std::memset(d, 0, sizeof *d);
        return dispatch(AM_DESCRIBE_PIN, j, 0, d) != 0;
      },
      lib.version());
  values_.resize(pins_.size());
  memberTexts_.resize(pins_.size());
  for (const PinInfo& p : pins_) {
    values_[p.descriptionIndex] = defaultValue(p);
    if (p.audioIndex >= 0) audioToDescription_.push_back(p.descriptionIndex);
  }
  // Start values replace the defaults set just above, so this loop has to come second. A name that
  // matches no pin is ignored.
  for (const auto& [name, value] : lib.startValues())
    if (const PinInfo* p = pinByName(name)) values_[p->descriptionIndex] = value;
  audioPinCount_ = static_cast<int>(audioToDescription_.size());
  // Room for the whole queue now: a module adding an event from its process
  // call must not see the host allocate.
  pendingEvents_.reserve(kMaxAddedEvents);
  inputStatus_.assign(audioPinCount_, STATUS_STATIC);
  sentStatus_.assign(audioPinCount_, STATUS_STATIC);
  outputStatus_.assign(audioPinCount_, OutputStatus());
}

AudioInstance::~AudioInstance() {
  if (!closed_) close();
  audioPlugs().remove(asModulePlug(plug_), this);
}

// Sends one request to the module. depth_ is raised around the call, so panel messages sent
// meanwhile wait until the outermost call has returned. After AM_CLOSE the instance counts as
// closed, and each later dispatch answers 0 without touching the deleted plug.
intptr_t AudioInstance::dispatch(int32_t opcode, intptr_t index, int32_t value, void* ptr,
                                 float opt) {
  if (closed_) return 0;
  ++depth_;
  const intptr_t result = request(dispatchRequest(opcode), [&] {
    return plug_->dispatch(asModulePlug(plug_), opcode, index, value, ptr, opt);
  });
  --depth_;
  if (opcode == AM_CLOSE) {
    closed_ = true;
    audioPlugs().remove(asModulePlug(plug_), this);  // the module has deleted its plug
  }
  deliverPanelMessages();
  return result;
}

void AudioInstance::setSampleRate(float rate) {
  sampleRate_ = rate;
  dispatch(AM_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
}

void AudioInstance::setBlockSize(int size) {
  blockSize_ = size;
  // Buffers only grow: with room for 1024, a size of 512 keeps them and 2048 replaces them. The
  // new addresses are in the members before the module hears of the new size.
  if (open_ && size > capacity_) allocateBuffers(size);
  dispatch(AM_SET_BLOCK_SIZE, 0, size);
}

const PinInfo* AudioInstance::pinByName(const std::string& name) const {
  for (const PinInfo& p : pins_)
    if (p.name == name) return &p;
  return nullptr;
}

const PinInfo* AudioInstance::audioPin(int audioIndex) const {
  if (audioIndex < 0 || audioIndex >= audioPinCount_) return nullptr;
  return &pins_[audioToDescription_[audioIndex]];
}

// Gives each audio-side signal pin a fresh buffer and frees the old ones, so pointers obtained
// earlier from buffer() are dead after this. Other audio-side pins keep a null entry.
void AudioInstance::allocateBuffers(int capacity) {
  capacity_ = capacity;
  storage_.clear();
  storage_.resize(audioPinCount_);
  buffers_.assign(audioPinCount_, nullptr);
  for (int a = 0; a < audioPinCount_; ++a) {
    // The 4 extra floats leave room for alignment, which moves the start by at most 3. A capacity
    // of 1024 takes 1060 floats, with 16 to 19 guard floats before the buffer and 17 to 20 after
    // it.
    if (audioPin(a)->desc.dataType != PT_SIGNAL) continue;
    // Guard zones on both sides, and the buffer on a 16-byte boundary.
    const size_t total = static_cast<size_t>(capacity) + 2 * kGuard + 4;
    storage_[a].reset(new float[total]);
    float* raw = storage_[a].get();
    for (size_t k = 0; k < total; ++k) raw[k] = guardValue();
    float* start = raw + kGuard;
    while (reinterpret_cast<uintptr_t>(start) % 16 != 0) ++start;
    const PinValue& v = values_[audioToDescription_[a]];
    const float level = audioPin(a)->desc.direction == PIN_OUT ? 0.0f : v.real();
    for (int k = 0; k < capacity; ++k) start[k] = level;
    buffers_[a] = start;
    // Must follow the assignment to buffers_, since writeValue takes the address from there.
    writeValue(audioToDescription_[a], v);  // the member gets the new address
  }
}

// Checks everything in the allocation outside the buffer, including the floats skipped for
// alignment. A pin without a buffer has no guards to break and counts as intact.
bool AudioInstance::guardsIntact(int audioIndex) const {
  if (audioIndex < 0 || audioIndex >= static_cast<int>(buffers_.size()) || !buffers_[audioIndex])
    return true;
  const float* raw = storage_[audioIndex].get();
  const float* start = buffers_[audioIndex];
  const size_t total = static_cast<size_t>(capacity_) + 2 * kGuard + 4;
  auto intact = [](const float* p) {
    uint32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return bits == kGuardBits;
  };
  for (const float* p = raw; p < start; ++p)
    if (!intact(p)) return false;
  for (const float* p = start + capacity_; p < raw + total; ++p)
    if (!intact(p)) return false;
  return true;
}

float* AudioInstance::buffer(int audioIndex) {
  if (audioIndex < 0 || audioIndex >= static_cast<int>(buffers_.size())) return nullptr;
  return buffers_[audioIndex];
}

void AudioInstance::writeValue(int descriptionIndex, const PinValue& value) {
  PinInfo& pin = pins_.at(descriptionIndex);
  PinValue& kept = values_.at(descriptionIndex);
  // open and allocateBuffers pass the element of values_ itself, which needs no copy.
  if (&kept != &value) kept = value;
  void* member = pin.desc.variable;
  if (member == nullptr) return;  // the framework keeps it; the host cannot reach it
  switch (pin.desc.dataType) {
    case PT_LIST: {
      // The width must match the member: copying all of bits would overwrite whatever lies behind
      // a 16-bit list value.
      const int16_t v = static_cast<int16_t>(kept.bits);
      std::memcpy(member, &v, sizeof v);
      break;
    }
    case PT_BOOL: {
      const uint8_t v = kept.bits != 0 ? 1 : 0;
      std::memcpy(member, &v, sizeof v);
      break;
    }
    case PT_INT:
    // Raw bits without conversion, so for a float pin bits must already hold the float's pattern.
    case PT_FLOAT: std::memcpy(member, &kept.bits, sizeof kept.bits); break;
    case PT_TEXT: {
      std::string& handed = memberTexts_.at(descriptionIndex);
      handed = kept.text;
      const char* text = handed.c_str();
      std::memcpy(member, &text, sizeof text);
      break;
    }
    case PT_SIGNAL: {
      float* b = pin.audioIndex >= 0 ? buffer(pin.audioIndex) : nullptr;
      // Before the buffers exist there is no address to give; allocateBuffers writes the pin again
      // once there is one.
      if (b == nullptr) break;
      std::memcpy(member, &b, sizeof b);
      if (pin.isInput())
        for (int k = 0; k < capacity_; ++k) b[k] = kept.real();
      break;
    }
    default: break;
  }
}

void AudioInstance::changeValue(int descriptionIndex, const PinValue& value, int32_t status) {
  // The value goes in before the event, so the module finds the new one when it handles the status
  // change. Before open only the value is written.
  writeValue(descriptionIndex, value);
  const int a = pins_.at(descriptionIndex).audioIndex;
  if (a >= 0 && open_) sendPinStatus(a, status);
}

void AudioInstance::open() {
  allocateBuffers(std::max(blockSize_, 1));
  for (const PinInfo& p : pins_) writeValue(p.descriptionIndex, values_[p.descriptionIndex]);
  // The module may ask for the sample clock while it opens.
  callClock_ = bufferClock;
  dispatch(AM_OPEN);
  // The module installs its process function at open; the host reads it from
  // the plug (a module without a callback cannot announce it).
  process_ = plug_->process;
  open_ = true;
}

void AudioInstance::close() {
  if (closed_) return;
  dispatch(AM_CLOSE);
  closed_ = true;
  open_ = false;
}

void AudioInstance::sendEvent(ModuleEvent ev) {
  if (closed_) return;
  // Cleared before the call, so a module that asks to sleep again while handling the event stays
  // asleep.
  sleeping_ = false;  // an event wakes a sleeping module
  if (ev.kind == EV_PIN_STATUS && ev.target >= 0 && ev.target < audioPinCount_)
    sentStatus_[ev.target] = ev.value == STATUS_ONCE ? STATUS_STATIC : ev.value;
  ++depth_;
  request(Request::Event, [&] { plug_->eventEntry(plug_->object, &ev); });
  --depth_;
  deliverPanelMessages();
}

void AudioInstance::sendPinStatus(int audioIndex, int32_t status) {
  callClock_ = bufferClock;
  sendEvent(ModuleEvent{bufferClock, EV_PIN_STATUS, status, 0, audioIndex, 0});
}

void AudioInstance::announceInputs() {
  for (int a = 0; a < audioPinCount_; ++a)
    if (audioPin(a)->isInput()) sendPinStatus(a, inputStatus_[a]);
}

void AudioInstance::process(int start, int count) {
  if (closed_ || process_ == nullptr) return;
  // A host never asks for samples outside the buffers it handed out.
  if (start < 0 || count < 0 || (open_ && count > capacity_ - start))
    throw std::out_of_range("process(" + std::to_string(start) + ", " + std::to_string(count) +
                            ") outside buffers of " + std::to_string(capacity_) + " samples");
  callClock_ = clockPlus(bufferClock, start);
  callEnd_ = clockPlus(callClock_, count);
  if (beforeProcess) beforeProcess(start, count);
  inProcess_ = true;
  ++depth_;
  request(Request::Process, [&] { process_(plug_->object, start, count); });
  --depth_;
  inProcess_ = false;
  if (afterProcess) afterProcess(start, count);
  deliverPanelMessages();
}

void AudioInstance::deliverAddedEvents(int offset) {
  // Each delivery may add another event for this very sample; the bound
  // keeps such a module from holding the host here for ever.
  for (int delivered = 0; !pendingEvents_.empty(); ++delivered) {
    // Only the front needs a look, as the queue is in time order. With bufferClock 1000 and offset
    // 64, an event at 1064 is due and one at 1065 waits.
    if (clockDistance(bufferClock, pendingEvents_.front().time) > offset) return;
    const ModuleEvent ev = pendingEvents_.front();
    // Removed before it is sent, because the module may add events while handling it and so change
    // the queue.
    pendingEvents_.erase(pendingEvents_.begin());
    // Past the bound, due events are dropped and counted without being sent, so they cannot add
    // more and the loop comes to an end.
    if (delivered >= kMaxAddedEvents) {
      ++refusedEvents_;
      continue;
    }
    callClock_ = clockPlus(bufferClock, offset);
    if (onAddedEventDelivered) onAddedEventDelivered(ev, callClock_);
    sendEvent(ev);  // a copy: the module may change the record it is given
  }
}

// Expects deliverAddedEvents(offset) to have run first: an event still waiting at or before offset
// gives end and does not split the stretch.
int AudioInstance::nextAddedEvent(int offset, int end) const {
  if (pendingEvents_.empty()) return end;
  const int at = clockDistance(bufferClock, pendingEvents_.front().time);
  return at > offset && at < end ? at : end;
}

// With a count of 1024 and one event at element 300, this processes 0 to 299, delivers the event,
// then processes the remaining 724. Each stretch is at least one sample long, so the loop always
// advances.
void AudioInstance::processBlock(int count, bool evenAsleep) {
  int done = 0;  // elements of the block already processed (or slept through)
  while (done < count) {
    deliverAddedEvents(done);
    const int end = nextAddedEvent(done, count);
    // Tested for each stretch, after the delivery, since an event may have woken the module in
    // mid-block.
    if (!sleeping_ || evenAsleep) process(done, end - done);
    done = end;
  }
  // Moved only once the block is done, because event offsets are measured from it throughout.
  bufferClock = clockPlus(bufferClock, count);
  // Tempo is in beats per minute: at 120 and 44100 samples per second, 1024 samples add about
  // 0.0464 beats.
  if (transport.playing)
    transport.beatPosition += transport.tempo / (60.0 * static_cast<double>(sampleRate_)) * count;
}

void AudioInstance::deliverPanelMessages() {
  if (depth_ > 0) return;
  while (!pendingPanelMessages_.empty()) {
    // Taken off the queue before the callback, which may call into the module again and deliver
    // the remaining messages from there. Without a callback the messages are discarded.
    std::string bytes = std::move(pendingPanelMessages_.front());
    pendingPanelMessages_.pop_front();
    if (onSendToPanel) onSendToPanel(bytes);
  }
}

intptr_t PLUG_CDECL AudioInstance::hostEntry(ModulePlug* plug, int32_t opcode, int32_t index,
                                             int32_t value, void* ptr, float opt) {
  AudioInstance* self = audioPlugs().find(plug);
  return self != nullptr ? self->serve(opcode, index, value, ptr, opt) : 0;
}

intptr_t AudioInstance::serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  std::string text;  // AH_SEND_TO_PANEL bytes
  intptr_t answer = 0;
  switch (opcode) {
    case AH_SET_PIN_STATUS: {
      // Here ptr carries a clock as a plain number, not an address.
      const int32_t clock = static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr));
      if (index >= 0 && index < audioPinCount_) outputStatus_[index] = {value, clock};
      if (onPinStatus) onPinStatus(index, value, clock);
      break;
    }
    case AH_QUERY_PIN: answer = (index >= 0 && index < audioPinCount_) ? 1 : 0; break;
    // The clock of the running call or event, which may lie inside the block, while
    // AH_GET_BUFFER_CLOCK answers for element 0.
    case AH_GET_SAMPLE_CLOCK: answer = callClock_; break;
    case AH_GET_PIN_BUFFER: answer = reinterpret_cast<intptr_t>(buffer(index)); break;
    case AH_GET_BUFFER_CLOCK: answer = bufferClock; break;
    case AH_GET_TIME_INFO:
      if (transport.available) {
        // Kept in a member because the module gets its address; the next query overwrites it.
        timeInfo_ = HostTimeInfo{};
        timeInfo_.beatPosition = transport.beatPosition;
        timeInfo_.tempo = transport.tempo;
        timeInfo_.flags = transport.playing ? TIME_INFO_PLAYING : 0;
        answer = reinterpret_cast<intptr_t>(&timeInfo_);
      }
      break;
    case AH_SLEEP:
      sleeping_ = true;
      if (onSleep) onSleep();
      break;
    case AH_GET_PIN_COUNT:
      answer = options_.reportedPinCount >= 0 ? options_.reportedPinCount : audioPinCount_;
      break;
    case AH_SEND_TO_PANEL:
      // An empty message is a message too; a count without bytes is none.
      if (index == 0 || (ptr != nullptr && index > 0)) {
        if (index > 0) text.assign(static_cast<const char*>(ptr), static_cast<size_t>(index));
        pendingPanelMessages_.push_back(text);
      }
      break;
    case AH_ADD_EVENT:
      if (ptr != nullptr) {
        // The record lives on the module's stack: the host keeps a copy.
        const ModuleEvent ev = *static_cast<const ModuleEvent*>(ptr);
        // When the queue is full the newcomer is refused, and those already waiting keep their
        // place.
        if (static_cast<int>(pendingEvents_.size()) >= kMaxAddedEvents) {
          ++refusedEvents_;
          break;
        }
        // Kept in time order, the clock's wrap allowed for; events of equal
        // time in the order they came.
        auto later = std::upper_bound(pendingEvents_.begin(), pendingEvents_.end(), ev,
                                      [](const ModuleEvent& a, const ModuleEvent& b) {
                                        return clockDistance(a.time, b.time) > 0;
                                      });
        pendingEvents_.insert(later, ev);
        if (onEventAdded) onEventAdded(ev, inProcess_ ? callEnd_ : callClock_);
      }
      break;
    case AH_PROCESS_CHANGED:
      if (plug_ != nullptr) process_ = plug_->process;  // null while makeModule runs
      break;
    default: break;
  }
  // Recorded after serving, so a handler's own callbacks run before the call appears in the list.
  // The text can be moved because the panel queue holds its own copy.
  if (options_.recordCalls)
    calls.push_back(
        HostCall{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, std::move(text)});
  return answer;
}

}  // namespace host
