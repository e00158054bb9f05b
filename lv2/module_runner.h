// The DSP side of the LV2 plug-in: one audio instance of a module, driven as
// the stand-in host drives it, fed from the LV2 ports. The module sees
// blocks of kBlockSize samples on the host's sample clock, whatever lengths
// the LV2 host runs: a run is cut where a block ends and where a transport
// change falls, and a cut inside a block is a process call at an offset of
// that block's buffers, as the stand-in host splits a block at an event. A
// host that runs whole blocks gets the samples plughost renders; one that
// runs other lengths splits process calls where its runs end, and a module
// that reads its controls once per call (the oscillator) takes them there. No
// allocation and no lock in run() once the instance is open (the matrix
// text buffers are sized at activate).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_instance.h"
#include "host/plugin_library.h"
#include "lv2/port_map.h"
#include "matrix_text/gain_matrix.h"
#include "matrix_text/wire_writer.h"

namespace lv2wrap {

constexpr int kBlockSize = 512;

// One change of the host's transport, at a frame of the current run.
struct TransportChange {
  uint32_t frame = 0;
  bool hasTempo = false, hasPosition = false, hasSpeed = false;
  double tempo = 120.0, beatPosition = 0.0, speed = 0.0;
};

class ModuleRunner {
 public:
  ModuleRunner(const host::PluginLibrary& library, PortMap map, double sampleRate);
  ~ModuleRunner();
  ModuleRunner(const ModuleRunner&) = delete;
  ModuleRunner& operator=(const ModuleRunner&) = delete;

  const PortMap& map() const { return map_; }
  void connect(uint32_t port, void* data);
  // Makes and opens a fresh audio instance with the settings the ports hold
  // now (allocates); deactivate closes it.
  void activate();
  void deactivate();
  // `changes` in frame order, all inside the run.
  void run(uint32_t frames, const TransportChange* changes, size_t changeCount);
  // Zeros on every output, for a module that can no longer be run.
  void silence(uint32_t frames);

  host::AudioInstance* audio() { return audio_.get(); }
  // Matrix text messages the module has been sent, for tests.
  int64_t matrixMessages() const { return matrixMessages_; }

 private:
  struct SignalInput {
    int audioIndex;
    const float* samples = nullptr;  // LV2 audio port
    const float* volts = nullptr;    // its unwired value
    float last = 0.0f;               // the value the module last saw
    bool streaming = false;
  };
  struct SettingPort {
    int pin;
    int32_t dataType;
    const Port* port;
    const float* value = nullptr;
    int32_t lastBits = 0;
  };

  float signalValue(const SignalInput& in) const;
  host::PinValue settingValue(const SettingPort& s) const;
  void applyTransport(const TransportChange& c);
  void feedSettings();
  void feedMatrix();
  // `offset`: where the stretch starts in the LV2 buffers; `at`: in the block.
  void feedSignals(uint32_t offset, int at, int count);
  void processStretch(uint32_t offset, int count);
  // The status event of an input, stamped with the clock of element `at`.
  void sendStatusAt(int audioIndex, int32_t status, int at);

  const host::PluginLibrary& library_;
  PortMap map_;
  float sampleRate_;
  std::unique_ptr<host::AudioInstance> audio_;
  std::vector<void*> connections_;
  std::vector<SignalInput> signals_;
  std::vector<SettingPort> settings_;
  struct Output {
    int audioIndex;
    float* samples = nullptr;
  };
  std::vector<Output> outputs_;
  // Matrix text input: the cells as last sent, the text and one message.
  std::vector<const float*> gainPorts_;  // by target * 16 + source
  std::unique_ptr<matrix_text::GainMatrix> sent_, wanted_;
  std::vector<char> wireText_;
  host::PinValue message_;
  bool matrixSentOnce_ = false;
  int64_t matrixMessages_ = 0;
  host::Transport transport_;
  int blockFill_ = 0;  // samples of the current block already processed
};

}  // namespace lv2wrap
