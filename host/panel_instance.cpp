/*
 * Carries requests from the host into one panel plug and answers the calls the plug makes back.
 * Requests go through dispatch, which runs them under callPlugin and counts how deeply they nest.
 * Calls back arrive at the static hostEntry, which finds the instance in a shared registry and
 * passes them to serve, where the pin values shared with the audio part are read and written.
 * Audio messages are queued and go out when no request is running. After GM_CLOSE the plug is
 * gone, and dispatch answers 0 without touching it.
 */
#include "host/panel_instance.h"

#include <cstring>

#include "host/plug_registry.h"
#include "host/request_watch.h"

namespace host {
namespace {
// hostEntry is a plain function with no instance argument, so this one registry, built on first
// use, is how it gets from a plug to its PanelInstance.
PlugRegistry<PanelInstance>& panelPlugs() {
  static PlugRegistry<PanelInstance> registry;
  return registry;
}

// Only sorts the opcode into the kind that callPlugin is told; the plug still receives the opcode
// itself.
Request dispatchRequest(int32_t opcode) {
  switch (opcode) {
    case GM_OPEN: return Request::Open;
    case GM_CLOSE: return Request::Close;
    case GM_PAINT: return Request::Paint;
    case GM_MOUSE_DOWN:
    case GM_MOUSE_UP:
    case GM_MOUSE_MOVE: return Request::Mouse;
    case GM_AUDIO_MESSAGE: return Request::AudioMessage;
    case GM_PIN_CHANGED: return Request::PinChange;
    default: return Request::Other;
  }
}
}  // namespace

// Keeps references to `pins` and `values`, so both vectors must outlive the instance.
PanelInstance::PanelInstance(const PluginLibrary& lib, const std::vector<PinInfo>& pins,
                             std::vector<PinValue>& values, Options options)
    : options_(options), library_(lib.path()), pins_(pins), values_(values) {
  ModulePlug* made = nullptr;
  {
    // The plug's address is unknown until makeModule returns, yet the module may call the host
    // before that. The Making object covers this span, and its scope ends before the plug is added
    // under its own address.
    PlugRegistry<PanelInstance>::Making making(panelPlugs(), this);
    made = callPlugin(library_, options_.label, Request::Make,
                      [&] { return lib.makeModule(0, MODULE_TYPE_PANEL, &hostEntry, this); });
  }
  // A constructor that throws here never gets its destructor run, so no GM_CLOSE goes to a null
  // plug.
  if (made == nullptr) throw LoadError(lib.path() + ": makeModule(0, 2) answered null");
  panelPlugs().add(made, this);
  plug_ = asPanelPlug(made);
}

PanelInstance::~PanelInstance() {
  if (!closed_) close();
  panelPlugs().remove(asModulePlug(plug_), this);
}

intptr_t PanelInstance::dispatch(int32_t opcode, intptr_t index, int32_t value, void* ptr,
                                 float opt) {
  if (closed_) return 0;
  // Counts nesting, because a panel may call the host during a request and the host's callback may
  // dispatch again. While it is above 0, audio messages stay queued.
  ++depth_;
  const intptr_t result = callPlugin(library_, options_.label, dispatchRequest(opcode), [&] {
    return plug_->dispatch(asModulePlug(plug_), opcode, index, value, ptr, opt);
  });
  --depth_;
  // The instance counts as closed whatever the plug answered, so neither close() nor the
  // destructor sends a second GM_CLOSE.
  if (opcode == GM_CLOSE) {
    closed_ = true;
    panelPlugs().remove(asModulePlug(plug_), this);  // the module has deleted its plug
  }
  // When a nested request returns, depth_ goes from 2 to 1 and this does nothing; when the
  // outermost returns, it reaches 0 and the waiting messages go out.
  deliverAudioMessages();
  return result;
}

void PanelInstance::open(bool initialised) { dispatch(GM_OPEN, initialised ? 1 : 0); }

void PanelInstance::close() {
  if (!closed_) dispatch(GM_CLOSE);
  closed_ = true;
}

void PanelInstance::paint(void* deviceContext) {
  dispatch(GM_PAINT, reinterpret_cast<intptr_t>(deviceContext), 0, &size);
}

// The coordinates travel as index and value, which leaves opt for the keys. Their bit pattern is
// copied into the float unconverted, so the panel must copy the bits back out rather than cast the
// number.
void PanelInstance::mouse(int32_t opcode, int x, int y, int keys) {
  float opt;
  const int32_t bits = keys;
  std::memcpy(&opt, &bits, sizeof opt);
  dispatch(opcode, x, y, &size, opt);
}

void PanelInstance::mouseDown(int x, int y, int keys) { mouse(GM_MOUSE_DOWN, x, y, keys); }
void PanelInstance::mouseMove(int x, int y, int keys) { mouse(GM_MOUSE_MOVE, x, y, keys); }
void PanelInstance::mouseUp(int x, int y, int keys) { mouse(GM_MOUSE_UP, x, y, keys); }

// Goes through the queue even when the panel is idle, so messages keep their order of arrival.
void PanelInstance::audioMessage(const std::string& bytes, int32_t value) {
  pendingAudioMessages_.emplace_back(bytes, value);
  deliverAudioMessages();
}

void PanelInstance::deliverAudioMessages() {
  // One request at a time: never inside another request, nor inside itself.
  if (depth_ > 0 || delivering_) return;
  // Each dispatch below ends by calling this method again. The flag makes that inner call return,
  // and the loop here picks up whatever was added meanwhile.
  delivering_ = true;
  while (!pendingAudioMessages_.empty()) {
    // The panel may not keep the bytes beyond the call.
    std::pair<std::string, int32_t> message = std::move(pendingAudioMessages_.front());
    // Taken off the queue before the dispatch, since the panel's reaction may append further
    // messages; the bytes live in the local until the call returns.
    pendingAudioMessages_.pop_front();
    dispatch(GM_AUDIO_MESSAGE, static_cast<intptr_t>(message.first.size()), message.second,
             message.first.data());
  }
  delivering_ = false;
}

void PanelInstance::pinChanged(int descriptionIndex) { dispatch(GM_PIN_CHANGED, descriptionIndex); }

intptr_t PLUG_CDECL PanelInstance::hostEntry(ModulePlug* plug, int32_t opcode, int32_t index,
                                             int32_t value, void* ptr, float opt) {
  PanelInstance* self = panelPlugs().find(plug);
  return self != nullptr ? self->serve(opcode, index, value, ptr, opt) : 0;
}

intptr_t PanelInstance::serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  auto record = [&](std::string text) {
    if (options_.recordCalls)
      calls.push_back(
          HostCall{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, std::move(text)});
  };
  intptr_t answer = 0;
  switch (opcode) {
    case GH_INVALIDATE:
      ++invalidations_;
      if (onInvalidate) onInvalidate();
      break;
    case GH_SET_SIZE:
      requestedSize_ = PanelSize{index, value};
      if (onSetSize) onSetSize(index, value);
      break;
    case GH_SET_TEXT: {
      const char* text = ptr != nullptr ? static_cast<const char*>(ptr) : "";
      if (validPin(index)) {
        // Stored and recorded before onPinWritten runs, so the callback sees the new text and any
        // calls it provokes come later in `calls`.
        values_[index].text = text;
        record(values_[index].text);
        if (onPinWritten) onPinWritten(index);
        return 0;
      }
      record(text);
      return 0;
    }
    case GH_GET_TEXT:
      // The pointer refers to the stored string itself, so it holds only until that pin's text is
      // next changed. An invalid index gets an empty text rather than null, unless answerNullTexts
      // is on.
      if (validPin(index) && !answerNullTexts)
        answer = reinterpret_cast<intptr_t>(values_[index].text.c_str());
      else if (!answerNullTexts) answer = reinterpret_cast<intptr_t>("");
      break;
    case GH_GET_VALUE:
      if (ptr != nullptr) {
        // An invalid index still writes four zero bytes, so the panel does not read an
        // uninitialised variable.
        const int32_t bits = validPin(index) ? values_[index].bits : 0;
        std::memcpy(ptr, &bits, sizeof bits);
      }
      break;
    case GH_SET_VALUE:
      if (validPin(index)) {
        // validPin checks against values_ alone, so pins_ must be at least as long. A float pin
        // takes opt and ignores value; other types take value.
        if (pins_[index].desc.dataType == PT_FLOAT) values_[index].setReal(opt);
        else values_[index].bits = value;
        record({});
        if (onPinWritten) onPinWritten(index);
        return 0;
      }
      break;
    case GH_GET_WIDE_TEXT: {
      if (!validPin(index)) break;
      const std::string& t = values_[index].text;
      // 8-bit text widened as Latin-1: bytes above 0x7F are not negative.
      wideScratch_.clear();
      for (unsigned char c : t) wideScratch_.push_back(static_cast<char16_t>(c));
      // A null buffer asks for the length, counted in char16_t units with the terminator: "abc"
      // answers 4.
      if (ptr == nullptr) {
        answer = static_cast<intptr_t>(wideScratch_.size() + 1);
      } else if (value > 0) {
        // `value` is the buffer's capacity including the terminator: with 4, "hello" is cut to
        // "hel" plus the zero. A capacity of 0 or less writes nothing.
        const size_t n = std::min(static_cast<size_t>(value) - 1, wideScratch_.size());
        auto* out = static_cast<char16_t*>(ptr);
        for (size_t k = 0; k < n; ++k) out[k] = wideScratch_[k];
        out[n] = 0;
      }
      break;
    }
    case GH_CAPTURE_MOUSE:
      // The flag is kept up to date even when a real window capture is attached, because
      // mouseCaptured() reads only the flag.
      captured_ = true;
      if (mouseCapture) mouseCapture->capture(true);
      break;
    case GH_RELEASE_MOUSE:
      captured_ = false;
      if (mouseCapture) mouseCapture->capture(false);
      break;
    case GH_IS_MOUSE_CAPTURED:
      answer = (mouseCapture ? mouseCapture->captured() : captured_) ? 1 : 0;
      break;
    default: break;
  }
  record({});
  return answer;
}

}  // namespace host
