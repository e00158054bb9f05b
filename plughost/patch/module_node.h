// One module placed in a patch: its audio part, its panel part where the
// library has one, the pin values the host keeps for both, and the status
// events waiting for the audio part, each at its sample clock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_instance.h"
#include "host/panel_instance.h"
#include "host/plugin_library.h"

namespace plughost {

class ModuleNode {
 public:
  ModuleNode(std::string name, const host::PluginLibrary& lib, float sampleRate, int blockSize);

  const std::string& name() const { return name_; }
  const host::PluginLibrary& library() const { return lib_; }
  host::AudioInstance& audio() { return *audio_; }
  const host::AudioInstance& audio() const { return *audio_; }
  host::PanelInstance* panel() { return panel_.get(); }
  bool panelOpen() const { return panelOpen_; }
  const std::vector<host::PinInfo>& pins() const { return audio_->pins(); }
  const host::PinInfo* pinByName(const std::string& name) const { return audio_->pinByName(name); }
  const host::PinValue& value(int descriptionIndex) const {
    return audio_->value(descriptionIndex);
  }

  // Opens the audio part and tells it the status of every input.
  void openAudio();
  // Opens the panel; audio messages sent before it was open reach it now.
  void openPanel(bool initialised);

  // A value set from outside the module (the patch, an action, a wire):
  // kept, written into the audio part with an EV_PIN_STATUS if the pin is
  // audio-side, and reported to the panel if it is a panel pin.
  void setValue(int descriptionIndex, const host::PinValue& value);

  // An input's new status from a wire, delivered at `time`: queued while
  // the audio part is open, else remembered for the status it gets at open.
  // At most kMaxQueuedStatuses wait (as many as a module may add events of
  // its own); past that, the latest are dropped and counted.
  void queueStatus(int32_t time, int audioIndex, int32_t status);
  static constexpr size_t kMaxQueuedStatuses = 4096;
  int droppedStatuses() const { return droppedStatuses_; }

  // Processes `count` samples of the current block from element 0, split
  // where queued events fall (the wires' status events and the events the
  // module added for itself, in that order at one sample) and where the
  // next transport segment begins; a sleeping module is not called until an
  // event wakes it. Then the block is done.
  struct Segment {
    int offset;
    host::Transport transport;
  };
  void processBlock(int count, const std::vector<Segment>& transport);

  // Called after the panel wrote a pin (description index), once the value
  // has reached the audio part; wires carry it on from here.
  std::function<void(ModuleNode&, int descriptionIndex)> onPanelWrote;
  // Called for every AH_SET_PIN_STATUS of the audio part.
  std::function<void(ModuleNode&, int audioIndex, int32_t status, int32_t clock)> onOutputStatus;

 private:
  struct PendingStatus {
    int32_t time;
    int audioIndex;
    int32_t status;
  };
  void deliver(const PendingStatus& ev);

  std::string name_;
  const host::PluginLibrary& lib_;
  std::unique_ptr<host::AudioInstance> audio_;
  std::unique_ptr<host::PanelInstance> panel_;
  bool panelOpen_ = false;
  std::deque<std::string> heldPanelMessages_;
  std::vector<PendingStatus> pending_;  // in time order
  int droppedStatuses_ = 0;
};

}  // namespace plughost
