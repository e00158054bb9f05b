// One panel instance (module type 2) driven as the host drives it: open,
// paint, mouse, pin changes and audio messages; every panel host service
// answered, with pin values kept by description index.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/abi/host_services.h"
#include "framework/abi/panel_protocol.h"
#include "host/host_call.h"
#include "host/pins.h"
#include "host/plugin_library.h"

namespace host {

// The real mouse capture of a window the panel sits in.
class MouseCapture {
 public:
  virtual void capture(bool on) = 0;
  virtual bool captured() const = 0;

 protected:
  ~MouseCapture() = default;
};

class PanelInstance {
 public:
  struct Options {
    // Keep every host call in `calls`, for tests (those made inside
    // makeModule too). Off, memory stays flat however much the panel does.
    bool recordCalls = false;
    // The instance's name in what a supervisor reports (see request_watch.h).
    std::string label;
  };

  // makeModule(0, 2, ...); `pins` and `values` are the module's pin list and
  // the host's values for it, shared with the audio part. Throws LoadError.
  PanelInstance(const PluginLibrary& lib, const std::vector<PinInfo>& pins,
                std::vector<PinValue>& values, Options options);
  PanelInstance(const PluginLibrary& lib, const std::vector<PinInfo>& pins,
                std::vector<PinValue>& values)
      : PanelInstance(lib, pins, values, Options()) {}
  ~PanelInstance();  // closes the instance if it is still open
  PanelInstance(const PanelInstance&) = delete;
  PanelInstance& operator=(const PanelInstance&) = delete;

  PanelPlug* plug() { return plug_; }
  intptr_t dispatch(int32_t opcode, intptr_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  void open(bool initialised);
  void close();
  void paint(void* deviceContext);
  void mouseDown(int x, int y, int keys = 0);
  void mouseMove(int x, int y, int keys = 0);
  void mouseUp(int x, int y, int keys = 0);
  // GM_AUDIO_MESSAGE; one that arrives while the panel is inside a request
  // (its audio part answering a pin the panel wrote) waits until that
  // request has returned.
  void audioMessage(const std::string& bytes, int32_t value = 0);
  // GM_PIN_CHANGED for a pin whose value the host has changed.
  void pinChanged(int descriptionIndex);

  // The size the host gives with paint and mouse requests.
  PanelSize size{100, 100};
  // Hostile-host switch: GH_GET_TEXT answers null.
  bool answerNullTexts = false;

  bool mouseCaptured() const { return captured_; }
  int invalidations() const { return invalidations_; }
  PanelSize requestedSize() const { return requestedSize_; }

  // Every call the panel made, in order, when Options::recordCalls is on.
  std::vector<HostCall> calls;
  void clearCalls() { calls.clear(); }

  // Called after the panel set a pin's value or text (GH_SET_VALUE,
  // GH_SET_TEXT), with the description index.
  std::function<void(int descriptionIndex)> onPinWritten;
  // Called for GH_INVALIDATE and GH_SET_SIZE, on the thread of the request.
  std::function<void()> onInvalidate;
  std::function<void(int width, int height)> onSetSize;
  // Set by a window while it delivers its own mouse events: the capture
  // requests then act on the real mouse; otherwise (scripted mouse actions)
  // the host keeps a capture flag of its own.
  MouseCapture* mouseCapture = nullptr;

 private:
  // The instance the plug belongs to serves the call; a null or unknown plug
  // gets 0.
  static intptr_t PLUG_CDECL hostEntry(ModulePlug* plug, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float opt);
  intptr_t serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  void mouse(int32_t opcode, int x, int y, int keys);
  void deliverAudioMessages();
  bool validPin(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(values_.size());
  }

  Options options_;
  std::string library_;  // path of the library, for reports
  PanelPlug* plug_ = nullptr;
  const std::vector<PinInfo>& pins_;
  std::vector<PinValue>& values_;
  bool closed_ = false;
  bool captured_ = false;
  int invalidations_ = 0;
  PanelSize requestedSize_{0, 0};
  std::u16string wideScratch_;
  int depth_ = 0;  // nesting of requests into the panel
  bool delivering_ = false;
  std::deque<std::pair<std::string, int32_t>> pendingAudioMessages_;
};

}  // namespace host
