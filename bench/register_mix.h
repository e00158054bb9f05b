// Prototype of the mixer's mix with each target's routes accumulated in
// registers: for a stretch of samples, a target's sum starts at 0 and takes
// gain x source from each of its slots in slot order, and is stored once.
//
//   target[t][n] = (...((0 + g[i1] s[i1][n]) + g[i2] s[i2][n]) ...) + g[ik] s[ik][n]
//
// with i1 < i2 < ... < ik the slots that route to t. These are the operations
// of the plain mix in the same order, so the results are bit-identical to it;
// only the target's memory is no longer read and written once per route.
// Measured here so that the mixer's owner can take it over.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix_mixer/matrix_mixing.h"

namespace register_mix {

using matrix_mixing::kChannels;

// One route as the kernel reads it: the source buffer itself (null: the
// host gave none) and the gain.
struct Route {
  const float* source;
  float gain;
};

// The routes grouped by target, in slot order within a group:
// routes[first[t] .. first[t + 1]) end at target t.
struct RouteView {
  const Route* routes;
  const int* first;  // kChannels + 1 entries
};

// The slots that route, grouped by target. Built when the routes change (in
// the mixer: once a message has been read), never in a process call; the
// source buffers are looked up again, without allocating, only when the host
// has moved one, so a process call reads one pointer per route and no index.
class TargetRoutes {
 public:
  explicit TargetRoutes(const matrix_mixing::MixRoutes& slots);
  RouteView viewFor(const matrix_mixing::MixBuffers& buffers);

 private:
  std::vector<int> source_;  // per grouped route
  std::vector<Route> routes_;
  int first_[kChannels + 1] = {};
  const float* lookedUp_[kChannels] = {};
  bool anyLookedUp_ = false;
};

// Four floats per vector (SSE, every x86-64 processor).
void mixFourWide(const matrix_mixing::MixBuffers& buffers, RouteView routes, int32_t start,
                 int32_t count);
// Eight floats per vector (AVX); only where processorRunsAvx(). Its source
// is built for AVX alone and holds nothing another file could share.
void mixEightWide(const matrix_mixing::MixBuffers& buffers, RouteView routes, int32_t start,
                  int32_t count);
bool processorRunsAvx();

}  // namespace register_mix
