/*
 * Supplies the module under test: an audio part, and a panel part where the framework has a panel
 * base, that write the hooks they receive as text lines into one log shared by both. Tests set the
 * global switches before driving an instance and then compare the log lines in order, so the
 * wording and spacing of each line are part of what they check. The definitions at the end join
 * the parts to the entry points that make modules.
 */
#include "tests/framework/fixture_module.h"

#include <new>
#include <stdexcept>

#include "framework/entry.h"

std::vector<PinDescription> fixturePins;
std::vector<std::string> fixtureLog;
const std::string* fixtureSendOnPinStatus = nullptr;
int fixturePanelWritesPin = -1;
bool fixtureEventDataAddsAnother = false;

namespace {
void logLine(std::string s) { fixtureLog.push_back(std::move(s)); }
}  // namespace

bool FixtureModule::describePin(int32_t index, PinDescription* desc) {
  // Logged ahead of the range check, so the probe that ends the framework's walk shows up too:
  // with three pins, "describePin 3" is logged and refused.
  logLine("describePin " + std::to_string(index));
  if (index < 0 || index >= static_cast<int32_t>(fixturePins.size())) return false;
  *desc = fixturePins[index];
  return true;
}

void FixtureModule::onPinStatus(AudioPin* pin) {
  // Kept from inside the hook because the framework may change pin->status once it returns:
  // STATUS_ONCE falls back to STATUS_STATIC.
  statusSeen = pin->status;
  logLine("onPinStatus " + std::to_string(pin->index) + " " + std::to_string(pin->status));
#if PLUG_HAS_PANEL_BASE
  if (fixtureSendOnPinStatus != nullptr)
    sendToPanel(fixtureSendOnPinStatus->data(),
                static_cast<int32_t>(fixtureSendOnPinStatus->size()));
#endif
}

void FixtureModule::beforePinTable() {
  logLine("open");
  pinTableAtHook[0] = pinCount();
}
void FixtureModule::onOpen() { pinTableAtHook[1] = pinCount(); }

void FixtureModule::close() { logLine("close"); }
void FixtureModule::onNotify() { logLine("onNotify"); }
#if PLUG_HAS_NOTIFY_INDEX
void FixtureModule::onNotifyIndex(int32_t index) {
  logLine("onNotifyIndex " + std::to_string(index));
}
#endif
void FixtureModule::onRequest(int32_t value, int32_t index, void*) {
  logLine("onRequest " + std::to_string(value) + " " + std::to_string(index));
}
void FixtureModule::onEventData(int32_t time, int32_t value, EventValue2 value2) {
  logLine("eventData " + std::to_string(time) + " " + std::to_string(value) + " " +
          std::to_string(value2));
#if PLUG_HAS_PIN_HELPERS
  // value + 1 gives each event in the chain its own log line, so a test can tell the deliveries
  // apart.
  if (fixtureEventDataAddsAnother) addEvent(time, EV_DATA, value + 1, 0, 0);
#endif
}
FixtureModule::~FixtureModule() { logLine("destroyed"); }

void FixtureModule::processA(int32_t start, int32_t count) {
  logLine("processA " + std::to_string(start) + " " + std::to_string(count));
}
void FixtureModule::processB(int32_t start, int32_t count) {
  logLine("processB " + std::to_string(start) + " " + std::to_string(count));
}
void FixtureModule::processThrowing(int32_t start, int32_t count) {
  // Logs through processA before throwing, so the log shows that the function ran.
  processA(start, count);
  throw std::runtime_error("process failed");
}
void FixtureModule::called() { logLine("called"); }

#if PLUG_HAS_PANEL_BASE
void FixturePanel::open(bool initialised) {
  logLine(std::string("panel open ") + (initialised ? "1" : "0"));
}
void FixturePanel::paint(void*, PanelSize* size) {
  logLine("paint " + std::to_string(size->width) + "x" + std::to_string(size->height));
}
void FixturePanel::onMouseDown(PanelSize*, int32_t keys, PanelPoint point) {
  logLine("mouseDown " + std::to_string(point.x) + "," + std::to_string(point.y) + " keys " +
          std::to_string(keys));
  // With no pin chosen the hook ends here, so "mouseDown done" is logged only after a write.
  if (fixturePanelWritesPin < 0) return;
  GuiPin{fixturePanelWritesPin, this}.setText("written");
  logLine("mouseDown done");
}
void FixturePanel::onAudioMessage(int32_t value, int32_t size, void* data) {
  // The explicit size keeps zero bytes and lets an empty message through.
  logLine("audioMessage " + std::to_string(value) + " " + std::to_string(size) + " " +
          std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
}
void FixturePanel::onPinChanged(GuiPin* pin) {
  lastPin = *pin;
  logLine("pinChanged " + std::to_string(pin->index));
}
FixturePanel::~FixturePanel() { logLine("panel destroyed"); }
#endif

const ModuleIdentity moduleIdentity = ModuleIdentity()
                                          .name("Fixture")
                                          .uniqueId("fixture module")
                                          .about("Fixture v1\nframework test module")
                                          .flags(MP_PANEL);

#if PLUG_HAS_PANEL_BASE
const ModuleParts moduleParts = ModuleParts().audioPart<FixtureModule>().panelPart<FixturePanel>();
#else
const ModuleParts moduleParts = ModuleParts().audioPart<FixtureModule>();
#endif
