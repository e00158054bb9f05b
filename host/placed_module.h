// A module placed in a patch: its audio part, its panel part if the library
// has one, and the pin values the host keeps for both and carries between
// them.
#pragma once

#include <functional>
#include <memory>

#include "host/audio_instance.h"
#include "host/panel_instance.h"

namespace host {

class PlacedModule {
 public:
  struct Options {
    AudioInstance::Options audio;  // audio.recordCalls records the panel's calls too
    bool withPanel = true;         // make the panel part where the library has one
  };

  PlacedModule(const PluginLibrary& lib, Options options);
  explicit PlacedModule(const PluginLibrary& lib) : PlacedModule(lib, Options()) {}
  // Closes the panel, then the audio part; what the audio part sends while
  // closing finds no panel.
  ~PlacedModule();
  PlacedModule(const PlacedModule&) = delete;
  PlacedModule& operator=(const PlacedModule&) = delete;

  AudioInstance& audio() { return *audio_; }
  PanelInstance* panel() { return panel_.get(); }
  const std::vector<PinInfo>& pins() const { return audio_->pins(); }
  const PinInfo* pinByName(const std::string& name) const { return audio_->pinByName(name); }
  const PinValue& value(int descriptionIndex) const { return audio_->value(descriptionIndex); }

  // Opens the audio part, then the panel (initialised: the host has given
  // the pins their values, as for a saved patch).
  void open(bool initialised);

  // A value set from outside the module (the user, a patch, a wire): kept,
  // written into the audio part with an EV_PIN_STATUS if the pin is
  // audio-side, and reported to the panel if it is a panel pin.
  void setValue(int descriptionIndex, const PinValue& value);

  // Called after the panel wrote a pin (description index), once the value
  // has reached the audio part; wires listen here.
  std::function<void(int descriptionIndex)> onPanelWrote;

 private:
  std::unique_ptr<AudioInstance> audio_;
  std::unique_ptr<PanelInstance> panel_;
  bool panelOpen_ = false;
};

}  // namespace host
