// ZR_Matrix16X16: a 16 x 16 matrix mixer. Every target output is the sum,
// over the routes that end at it, of the route's source times its gain:
//   Target[t] = sum over slots i with target t of gain[i] * Source[source[i]],
// in slot order. The routes arrive as matrix text on "Matrix Array In": a
// reset message "R(S,T,N)" and its items fill slots from 0, append messages
// "A" go on where it stopped; each item (s,t,v) gives the gain v x 0.01.
#pragma once

#include <memory>

#include "framework/audio_module.h"
#include "framework/gui_module.h"
#include "matrix_mixer/matrix_mixing.h"
#include "matrix_text/wire_reader.h"

// Route slots a reset message can claim: sixteen times a full 16 x 16 grid,
// room for any sender's repeats, far below what would strain memory.
constexpr int kMaxRouteSlots = 4096;

class MatrixMixer : public AudioModule {
 public:
  static constexpr int kChannels = matrix_mixing::kChannels;
  // Pin numbers, in description order.
  enum : int32_t {
    kPinMatrixArrayIn = 0,
    kPinFirstSource = 1,  // up to kPinFirstSource + 15 for Source 16
    kPinFirstTarget = kPinFirstSource + kChannels,
    kPinCount = kPinFirstTarget + kChannels,
  };
  static constexpr float kGainPerUnit = 0.01f;

  using AudioModule::AudioModule;
  ~MatrixMixer() override = default;  // the route arrays go with their owners
  void onPinStatus(AudioPin* pin) override;
  void onOpen() override;
  bool describePin(int32_t index, PinDescription* desc) override;

  // Reads matrixText into the route slots, then groups the slots that
  // route by target for the vector mix.
  void readMatrixMessage();

  void mixStreaming(int32_t start, int32_t count);
  void mixStreamingSse(int32_t start, int32_t count);
  void mixSettling(int32_t start, int32_t count);
  void mixSettlingSse(int32_t start, int32_t count);

  // Pin variables, written by the host.
  const char* matrixText = nullptr;
  float* sourceIn[kChannels] = {};
  float* targetOut[kChannels] = {};

  int expectedCount = 0;  // N of the last header read; 0 = no routes
  int headerSources = 0;  // S of that header; 0 after a rejected one
  int headerTargets = 0;  // T of that header; 0 after a rejected one
  int grownTargets = 0;   // headerTargets when the arrays last grew
  int routeCapacity = 0;  // slots the three arrays hold
  int receivedCount = 0;  // slots consumed since the last accepted reset
  int filledSlots = 0;    // slots written since the arrays last grew; the rest route nothing
  std::unique_ptr<int[]> routeSource;
  std::unique_ptr<int[]> routeTarget;
  std::unique_ptr<float[]> routeGain;
  bool useSse = false;
  bool useAvx = false;      // the vector mix runs its body eight wide (set at open)
  bool useAvx512 = false;   // ... or sixteen wide (set at open)
  int settleCountdown = 0;  // samples to go before asking to sleep
  // The slots that route, by target in slot order; rebuilt with every message.
  matrix_mixing::TargetRoutes targetRoutes{};
  matrix_mixing::BufferLayout bufferLayout{};  // the host's buffers as last seen

 private:
  void readRouteSlots();
  void rejectHeader();
  bool growRoutes(int count);
  void releaseRoutes();
  void readItems(const char* text, size_t start);
  void storeItem(int slot, const matrix_text::WireItem& item);
  int32_t outputStatus();
  void announceOutputs(int32_t status);
  void chooseProcessFunction(int32_t status);
  void settle(int32_t count);
  matrix_mixing::MixBuffers buffers() const { return {sourceIn, targetOut}; }
  matrix_mixing::MixRoutes routes() const;
  void mixVector(int32_t start, int32_t count);
};

// The mixer's panel part: draws nothing and reacts to nothing.
class MatrixMixerPanel : public GuiModule {
 public:
  using GuiModule::GuiModule;
  ~MatrixMixerPanel() override = default;
};
