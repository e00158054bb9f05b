/*
 * Drives one audio instance of a module from the pointers the LV2 host connects. run() cuts the
 * host's frames into stretches at block ends and transport changes, and processStretch() takes
 * each one through settings, matrix text and signals, then the process calls, then the copy to the
 * outputs. blockFill_ ties these steps together: buffer writes, event stamps and beat positions
 * are reckoned from that place in the current block. activate() builds the instance and the lists
 * that the feeding methods walk; without an instance run() only writes zeros.
 */
#include "lv2/module_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/abi/audio_protocol.h"
#include "framework/abi/pin_description.h"

namespace lv2wrap {

namespace {

// What the editor gives the member for a setting's port value: lists and
// ranges keep to their bounds, bool is 0 or 1; a value that is no number
// (NaN) counts as the port's default.
float bounded(const Port& p, float v) {
  // std::max and std::min both hand on a first argument that is NaN, so the clamp below would let
  // it through to the rounding in settingValue().
  if (std::isnan(v)) v = p.defaultValue;
  return std::min(std::max(v, p.minimum), p.maximum);
}

}  // namespace

ModuleRunner::ModuleRunner(const host::PluginLibrary& library, PortMap map, double sampleRate)
    : library_(library), map_(std::move(map)), sampleRate_(static_cast<float>(sampleRate)) {
  connections_.assign(map_.ports.size(), nullptr);
  transport_.playing = false;  // no time:Position yet: the transport stands
  gainPorts_.assign(kMatrixSize * kMatrixSize, nullptr);
}

ModuleRunner::~ModuleRunner() { deactivate(); }

// connections_ keeps the pointer because activate() rebuilds the lists below and then calls this
// again for each port; before the first activation those lists are empty. A null pointer is stored
// as it is, and the readers fall back to a default, to zero or to skipping the port.
void ModuleRunner::connect(uint32_t port, void* data) {
  if (port >= connections_.size()) return;
  connections_[port] = data;
  const Port& p = map_.ports[port];
  if (p.kind == PortKind::Gain)
    gainPorts_[p.target * kMatrixSize + p.source] = static_cast<float*>(data);
  // The AudioIn and SignalValue ports of one pin share an audioIndex, so both end up in the same
  // SignalInput.
  for (SignalInput& in : signals_) {
    if (p.kind == PortKind::AudioIn && in.audioIndex == p.audioIndex)
      in.samples = static_cast<float*>(data);
    if (p.kind == PortKind::SignalValue && in.audioIndex == p.audioIndex)
      in.volts = static_cast<float*>(data);
  }
  for (SettingPort& s : settings_)
    if (s.port == &p) s.value = static_cast<float*>(data);
  for (Output& o : outputs_)
    if (p.kind == PortKind::AudioOut && o.audioIndex == p.audioIndex)
      o.samples = static_cast<float*>(data);
}

// Turns volts into the module's own scale: 5 V becomes 0.5, and an unconnected port counts as 0 V.
float ModuleRunner::signalValue(const SignalInput& in) const {
  const float volts = in.volts ? *in.volts : 0.0f;
  return static_cast<float>(static_cast<double>(volts) * (1.0 / kSignalVolts));
}

// Float settings pass as they are, bools switch at 0.5, and the rest round to the nearest integer
// with halves away from zero: 2.5 becomes 3.
host::PinValue ModuleRunner::settingValue(const SettingPort& s) const {
  const float v = bounded(*s.port, s.value ? *s.value : s.port->defaultValue);
  host::PinValue value;
  if (s.dataType == PT_FLOAT) value.setReal(v);
  else if (s.dataType == PT_BOOL) value.bits = v >= 0.5f ? 1 : 0;
  else value.bits = static_cast<int32_t>(std::lround(v));
  return value;
}

void ModuleRunner::activate() {
  deactivate();
  host::AudioInstance::Options options;
  options.sampleRate = sampleRate_;
  options.blockSize = kBlockSize;
  options.label = library_.identity().name ? library_.identity().name : "";
  audio_ = std::make_unique<host::AudioInstance>(library_, options);
  signals_.clear();
  settings_.clear();
  outputs_.clear();
  for (const Port& p : map_.ports) {
    if (p.kind == PortKind::AudioIn) signals_.push_back({p.audioIndex});
    if (p.kind == PortKind::Setting) settings_.push_back({p.pin, p.dataType, &p});
    if (p.kind == PortKind::AudioOut) outputs_.push_back({p.audioIndex});
  }
  for (uint32_t k = 0; k < connections_.size(); ++k) connect(k, connections_[k]);

  // The ports' values reach the members before open, as a patch's do.
  for (SettingPort& s : settings_) {
    const host::PinValue v = settingValue(s);
    s.lastBits = v.bits;
    audio_->writeValue(s.pin, v);
  }
  for (SignalInput& in : signals_) {
    in.last = signalValue(in);
    in.streaming = false;
    host::PinValue v;
    v.setReal(in.last);
    audio_->writeValue(audio_->audioPin(in.audioIndex)->descriptionIndex, v);
  }
  if (map_.matrixPin >= 0) {
    sent_ = std::make_unique<matrix_text::GainMatrix>(kMatrixSize, kMatrixSize, kGainMinimum,
                                                      kGainMaximum);
    wanted_ = std::make_unique<matrix_text::GainMatrix>(*sent_);
    wireText_.assign(matrix_text::kWireTextRoom, '\0');
    // The texts the host keeps for the pin get their room now, so that no
    // message in run() needs more.
    host::PinValue room;
    room.text.assign(matrix_text::kMessageLimit + 1, ' ');
    audio_->writeValue(map_.matrixPin, room);
    audio_->writeValue(map_.matrixPin, host::PinValue{});
    message_.text.reserve(matrix_text::kMessageLimit + 1);
    matrixSentOnce_ = false;
  }
  // Set before open(), so that a reactivated module opens with the tempo and position that
  // deactivate() saved.
  audio_->transport = transport_;
  blockFill_ = 0;
  audio_->open();
  audio_->announceInputs();
}

void ModuleRunner::deactivate() {
  if (!audio_) return;
  transport_ = audio_->transport;
  audio_->close();
  audio_.reset();
}

void ModuleRunner::applyTransport(const TransportChange& c) {
  // The host reports the position at element 0 of the block's buffers.
  host::Transport& t = audio_->transport;
  // Tempo and speed are taken before the position, whose correction needs both. A tempo that is
  // zero, negative or not finite leaves the old one standing.
  if (c.hasTempo && c.tempo > 0.0 && std::isfinite(c.tempo)) t.tempo = c.tempo;
  if (c.hasSpeed && !std::isnan(c.speed)) t.playing = c.speed != 0.0;
  if (c.hasPosition && std::isfinite(c.beatPosition)) {
    const double perSample = t.playing ? t.tempo / (60.0 * static_cast<double>(sampleRate_)) : 0.0;
    // Steps back from the change to the start of the block. At 120 beats a minute, 48000 Hz and
    // blockFill_ 240, beat 4.0 is stored as 3.99; a standing transport needs no step.
    t.beatPosition = c.beatPosition - perSample * blockFill_;
  }
}

// The event takes its time from bufferClock, so the clock is moved to element `at` for the call
// and put back after it. The sum is unsigned because the clock may wrap, and signed overflow is
// undefined.
void ModuleRunner::sendStatusAt(int audioIndex, int32_t status, int at) {
  const int32_t blockClock = audio_->bufferClock;
  audio_->bufferClock =
      static_cast<int32_t>(static_cast<uint32_t>(blockClock) + static_cast<uint32_t>(at));
  audio_->sendPinStatus(audioIndex, status);
  audio_->bufferClock = blockClock;
}

void ModuleRunner::feedSettings() {
  for (SettingPort& s : settings_) {
    const host::PinValue v = settingValue(s);
    // Comparing the converted bits means that a port moving from 2.1 to 2.3 on an integer setting
    // sends nothing.
    if (v.bits == s.lastBits) continue;
    s.lastBits = v.bits;
    audio_->writeValue(s.pin, v);
    sendStatusAt(audio_->pins()[s.pin].audioIndex, STATUS_ONCE, blockFill_);
  }
}

void ModuleRunner::feedMatrix() {
  if (map_.matrixPin < 0) return;
  for (int t = 0; t < kMatrixSize; ++t)
    for (int s = 0; s < kMatrixSize; ++s) {
      // gainPorts_ runs by target first, unlike the port list, which runs by source first;
      // connect() does the reordering.
      const float* port = gainPorts_[t * kMatrixSize + s];
      const float v = port ? *port : 0.0f;
      wanted_->setCell(t, s, std::isfinite(v) ? v : 0.0f);
    }
  // The all-zero matrix is the mixer's own start: it needs no message.
  if (wanted_->sameCells(*sent_) && (matrixSentOnce_ || wanted_->countNonZero() == 0)) return;
  *sent_ = *wanted_;
  matrixSentOnce_ = true;
  const int audioIndex = audio_->pins()[map_.matrixPin].audioIndex;
  const size_t length = matrix_text::writeResetMessage(wireText_.data(), *sent_);
  matrix_text::sendInMessages(wireText_.data(), length, [&](const char* text, size_t n) {
    message_.text.assign(text, n);
    audio_->writeValue(map_.matrixPin, message_);
    sendStatusAt(audioIndex, STATUS_ONCE, blockFill_);
    ++matrixMessages_;
  });
}

void ModuleRunner::feedSignals(uint32_t offset, int at, int count) {
  for (SignalInput& in : signals_) {
    float* buffer = audio_->buffer(in.audioIndex);
    if (buffer == nullptr) continue;
    const float value = signalValue(in);
    // The bytes are compared, not the numbers, since a NaN differs from itself and would send an
    // event on each stretch. The whole buffer is filled because an input that does not stream
    // holds one value throughout.
    if (!in.streaming && std::memcmp(&value, &in.last, sizeof(float)) != 0) {
      in.last = value;
      std::fill(buffer, buffer + audio_->bufferCapacity(), value);
      sendStatusAt(in.audioIndex, STATUS_ONCE, at);
    }
    bool moved = false;
    if (in.samples) {
      for (int i = 0; i < count; ++i) {
        moved = moved || in.samples[offset + i] != 0.0f;
        buffer[at + i] = in.samples[offset + i] + value;
      }
    } else {
      std::fill(buffer + at, buffer + at + count, value);
    }
    // An input whose audio stays silent reads as an unwired one holding its
    // value; once its audio moves it streams, as a wired input does, from
    // the start of the stretch it moved in (a block start, for a host that
    // runs whole blocks), so the process calls stay whole blocks.
    if (moved && !in.streaming) {
      in.streaming = true;
      sendStatusAt(in.audioIndex, STATUS_STREAMING, at);
    }
  }
}

void ModuleRunner::processStretch(uint32_t offset, int count) {
  const int at = blockFill_;
  feedSettings();
  feedMatrix();
  feedSignals(offset, at, count);
  // As the stand-in host runs a block: the module's own events due by now
  // first, the process call split where the next one falls.
  for (int k = at; k < at + count;) {
    audio_->deliverAddedEvents(k);
    const int end = audio_->nextAddedEvent(k, at + count);
    // A sleeping module gets its events but no process call; the outputs are then copied from
    // whatever its buffers hold.
    if (!audio_->sleeping()) audio_->process(k, end - k);
    k = end;
  }
  // The inputs of this stretch were copied in feedSignals(), so a host may use one buffer for an
  // input and an output.
  for (const Output& o : outputs_) {
    if (o.samples == nullptr) continue;
    const float* buffer = audio_->buffer(o.audioIndex);
    std::memcpy(o.samples + offset, buffer + at, sizeof(float) * static_cast<size_t>(count));
  }
  blockFill_ += count;
  if (blockFill_ < kBlockSize) return;
  blockFill_ = 0;
  host::Transport& t = audio_->transport;
  // Clock and beat position move only at a block end, as both describe element 0 of the buffers.
  // At 120 beats a minute and 48000 Hz a block adds 512 / 24000, about 0.0213 beats.
  audio_->bufferClock = static_cast<int32_t>(static_cast<uint32_t>(audio_->bufferClock) +
                                             static_cast<uint32_t>(kBlockSize));
  if (t.playing) t.beatPosition += t.tempo / (60.0 * static_cast<double>(sampleRate_)) * kBlockSize;
}

void ModuleRunner::silence(uint32_t frames) {
  for (size_t k = 0; k < map_.ports.size(); ++k)
    if (map_.ports[k].kind == PortKind::AudioOut && connections_[k] != nullptr)
      std::fill(static_cast<float*>(connections_[k]), static_cast<float*>(connections_[k]) + frames,
                0.0f);
}

void ModuleRunner::run(uint32_t frames, const TransportChange* changes, size_t changeCount) {
  if (!audio_) {
    silence(frames);
    return;
  }
  size_t next = 0;
  uint32_t done = 0;
  while (done < frames) {
    while (next < changeCount && changes[next].frame <= done) applyTransport(changes[next++]);
    // With blockFill_ at 500, a run of 100 frames becomes stretches of 12 and 88. Changes at or
    // before `done` are already applied, so the cut at the next change leaves at least one frame
    // and the loop moves on.
    uint32_t end =
        std::min<uint32_t>(frames, done + static_cast<uint32_t>(kBlockSize - blockFill_));
    if (next < changeCount) end = std::min(end, changes[next].frame);
    processStretch(done, static_cast<int>(end - done));
    done = end;
  }
  while (next < changeCount) applyTransport(changes[next++]);
}

}  // namespace lv2wrap
