/*
 * Joins a module's audio part and optional panel through callbacks and one set of pin values,
 * which the audio part holds. The panel's writes go on to the audio part and then to onPanelWrote;
 * audio messages for a panel not yet open are held. Wire statuses wait in pending_ in time order
 * until processBlock delivers them between stretches of samples. Before openAudio, values and
 * statuses are stored without being queued as events.
 */
#include "plughost/patch/module_node.h"

#include <algorithm>

namespace plughost {

ModuleNode::ModuleNode(std::string name, const host::PluginLibrary& lib, float sampleRate,
                       int blockSize)
    : name_(std::move(name)), lib_(lib) {
  host::AudioInstance::Options options;
  options.sampleRate = sampleRate;
  options.blockSize = blockSize;
  options.label = name_;
  audio_ = std::make_unique<host::AudioInstance>(lib, options);
  // The callbacks capture this, so the node must stay at its address while its parts live.
  audio_->onPinStatus = [this](int audioIndex, int32_t status, int32_t clock) {
    if (onOutputStatus) onOutputStatus(*this, audioIndex, status, clock);
  };
  if (!lib.hasPanel()) return;
  host::PanelInstance::Options panelOptions;
  panelOptions.label = name_;
  panel_ =
      std::make_unique<host::PanelInstance>(lib, audio_->pins(), audio_->values(), panelOptions);
  const PanelSize asked = panel_->requestedSize();
  if (asked.width > 0 && asked.height > 0) panel_->size = asked;
  panel_->onPinWritten = [this](int d) {
    const host::PinInfo& pin = audio_->pins().at(d);
    if (pin.audioIndex >= 0 && audio_->isOpen()) audio_->changeValue(d, audio_->value(d));
    else audio_->writeValue(d, audio_->value(d));
    if (onPanelWrote) onPanelWrote(*this, d);
  };
  audio_->onSendToPanel = [this](const std::string& bytes) {
    if (panelOpen_) panel_->audioMessage(bytes);
    else heldPanelMessages_.push_back(bytes);
  };
}

void ModuleNode::openAudio() {
  audio_->open();
  audio_->announceInputs();
}

void ModuleNode::openPanel(bool initialised) {
  if (!panel_) return;
  panel_->open(initialised);
  // Set before the held messages go out, so a message sent meanwhile is delivered directly instead
  // of joining the queue being emptied.
  panelOpen_ = true;
  while (!heldPanelMessages_.empty()) {
    const std::string bytes = std::move(heldPanelMessages_.front());
    heldPanelMessages_.pop_front();
    panel_->audioMessage(bytes);
  }
}

void ModuleNode::setValue(int descriptionIndex, const host::PinValue& value) {
  const host::PinInfo& pin = audio_->pins().at(descriptionIndex);
  if (pin.audioIndex >= 0 && audio_->isOpen()) audio_->changeValue(descriptionIndex, value);
  else audio_->writeValue(descriptionIndex, value);
  if (panel_ && panelOpen_ && pin.isPanel()) panel_->pinChanged(descriptionIndex);
}

void ModuleNode::queueStatus(int32_t time, int audioIndex, int32_t status) {
  if (!audio_->isOpen()) {
    audio_->setInputStatus(audioIndex, status);
    return;
  }
  const PendingStatus ev{time, audioIndex, status};
  // A module that stamps its statuses far ahead (past the render's end, say)
  // would otherwise fill the queue without bound.
  if (pending_.size() >= kMaxQueuedStatuses) {
    // One status is lost either way: the new one if it is not earlier than the last waiting, else
    // that last one.
    ++droppedStatuses_;
    if (ev.time >= pending_.back().time) return;
    pending_.pop_back();
  }
  // upper_bound places a status after those of equal time, so they are delivered in arrival order.
  auto at = std::upper_bound(
      pending_.begin(), pending_.end(), ev,
      [](const PendingStatus& a, const PendingStatus& b) { return a.time < b.time; });
  pending_.insert(at, ev);
}

void ModuleNode::deliver(const PendingStatus& ev) {
  // The module reads the event's time as the sample clock while it takes
  // the event; the block's own clock is put back afterwards.
  const int32_t blockClock = audio_->bufferClock;
  // A status stamped before the block, say 90 in a block starting at 100, is delivered as 100.
  audio_->bufferClock = std::max(ev.time, blockClock);
  audio_->sendPinStatus(ev.audioIndex, ev.status);
  audio_->bufferClock = blockClock;
}

void ModuleNode::processBlock(int count, const std::vector<Segment>& transport) {
  const int32_t clock = audio_->bufferClock;
  size_t seg = 0;
  int k = 0;
  while (k < count) {
    while (!pending_.empty() && pending_.front().time <= clock + k) {
      // Copied and removed first, because delivery may lead to queueStatus, which changes this
      // vector.
      const PendingStatus ev = pending_.front();
      pending_.erase(pending_.begin());
      deliver(ev);
    }
    // Then the events the module added for itself, due by now.
    audio_->deliverAddedEvents(k);
    while (seg + 1 < transport.size() && transport[seg + 1].offset <= k) ++seg;
    int end = count;
    if (seg + 1 < transport.size()) end = std::min(end, transport[seg + 1].offset);
    // With the clock at 1000 and just one status due, at 1100, a 512-sample block runs as 0 to 100
    // and 100 to 512. The subtraction is done in 64 bits against overflow.
    if (!pending_.empty()) end = std::min<int64_t>(end, int64_t{pending_.front().time} - clock);
    end = audio_->nextAddedEvent(k, end);
    if (!transport.empty()) audio_->transport = transport[seg].transport;
    // A sleeping module skips the stretch but k still moves on, so later events can wake it.
    if (!audio_->sleeping()) audio_->process(k, end - k);
    k = end;
  }
  audio_->bufferClock = clock + count;
}

}  // namespace plughost
