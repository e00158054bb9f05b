// The native build's sound output: an SDL audio device whose callback takes
// the rendered frames from a ring the render thread fills.
#include <SDL2/SDL.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

#include "plughost/play/audio_output.h"
#include "plughost/play/sample_ring.h"

namespace plughost {

namespace {

#if defined(__linux__)
void ignoreAlsa(const char*, int, const char*, int, const char*, ...) {}

// With no sound card, ALSA prints lines of its own on the error stream as
// SDL opens it; plughost's note says so once, in its own words. SDL loads
// ALSA at run time, so its handler is set the same way (the library stays
// loaded, and SDL gets this same one).
void quietAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
  if (alsa == nullptr) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (void* set = dlsym(alsa, "snd_lib_error_set_handler"))
    reinterpret_cast<SetHandler>(set)(&ignoreAlsa);
}
#else
void quietAlsa() {}
#endif

class SdlOutput final : public AudioOutput {
 public:
  SdlOutput(int channels, int latencyFrames, int blockFrames)
      : channels_(channels),
        ring_(static_cast<size_t>(latencyFrames + 2 * blockFrames) *
              static_cast<size_t>(channels)) {}
  ~SdlOutput() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open(int sampleRate, int blockFrames, std::string& whyNot) {
    quietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      whyNot = SDL_GetError();
      return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels_);
    Uint16 samples = 64;
    while (samples < 1024 && samples < blockFrames) samples = static_cast<Uint16>(samples * 2);
    want.samples = samples;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    // SDL converts to whatever the device plays.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      whyNot = SDL_GetError();
      return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    name_ = std::string("SDL audio (") + (driver ? driver : "?") + ")";
    return true;
  }

  int64_t framesPlayed() override { return played_.load(std::memory_order_acquire); }

  void write(const float* frames, int count) override {
    ring_.push(frames, static_cast<size_t>(count) * static_cast<size_t>(channels_));
    if (!started_) {
      started_ = true;
      SDL_PauseAudioDevice(device_, 0);
    }
  }

  int64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }
  std::string name() const override { return name_; }

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int bytes) {
    auto* out = static_cast<SdlOutput*>(self);
    const size_t wanted = static_cast<size_t>(bytes) / sizeof(float);
    auto* to = reinterpret_cast<float*>(stream);
    const size_t got = out->ring_.pop(to, wanted);
    if (got < wanted) {
      std::memset(to + got, 0, (wanted - got) * sizeof(float));
      out->underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    out->played_.fetch_add(static_cast<int64_t>(wanted) / out->channels_,
                           std::memory_order_release);
  }

  int channels_;
  SampleRing ring_;
  SDL_AudioDeviceID device_ = 0;
  bool started_ = false;
  std::string name_;
  std::atomic<int64_t> played_{0}, underruns_{0};
};

}  // namespace

std::unique_ptr<AudioOutput> openSoundOutput(int sampleRate, int channels, int blockFrames,
                                             int latencyFrames, std::string& whyNot) {
  auto out = std::make_unique<SdlOutput>(channels, latencyFrames, blockFrames);
  if (!out->open(sampleRate, blockFrames, whyNot)) return nullptr;
  return out;
}

}  // namespace plughost
