/*
 * Keeps an audio part and an optional panel part in step through pin values held by the audio
 * part. What the panel writes goes through onPinWritten to the audio part and then to
 * onPanelWrote; what comes from outside goes through setValue to the audio part first and then to
 * the panel.
 */
#include "host/placed_module.h"

namespace host {

PlacedModule::PlacedModule(const PluginLibrary& lib, Options options) {
  audio_ = std::make_unique<AudioInstance>(lib, options.audio);
  if (options.withPanel && lib.hasPanel()) {
    PanelInstance::Options panelOptions;
    panelOptions.recordCalls = options.audio.recordCalls;
    panel_ = std::make_unique<PanelInstance>(lib, audio_->pins(), audio_->values(), panelOptions);
    panel_->onPinWritten = [this](int d) {
      const PinInfo& pin = audio_->pins().at(d);
      if (pin.audioIndex >= 0 && audio_->isOpen()) audio_->changeValue(d, audio_->value(d));
      else audio_->writeValue(d, audio_->value(d));
      if (onPanelWrote) onPanelWrote(d);
    };
    audio_->onSendToPanel = [this](const std::string& bytes) {
      if (panel_) panel_->audioMessage(bytes);
    };
  }
}

PlacedModule::~PlacedModule() {
  // The panel goes first because its onPinWritten callback uses audio_.
  panel_.reset();
  audio_->onSendToPanel = nullptr;
  audio_.reset();
}

void PlacedModule::open(bool initialised) {
  audio_->open();
  if (panel_) {
    panel_->open(initialised);
    // Set only after the panel has opened, so a setValue made during opening does not reach
    // pinChanged.
    panelOpen_ = true;
  }
}

void PlacedModule::setValue(int descriptionIndex, const PinValue& value) {
  const PinInfo& pin = audio_->pins().at(descriptionIndex);
  if (pin.audioIndex >= 0 && audio_->isOpen()) audio_->changeValue(descriptionIndex, value);
  else audio_->writeValue(descriptionIndex, value);
  if (panel_ && panelOpen_ && pin.isPanel()) panel_->pinChanged(descriptionIndex);
}

}  // namespace host
