// The anchors each shipped module is timed beside, compiled into the timing
// program with the flags the plug-ins get, so that a row's build and its
// anchor's build are the same compiler at the same level:
//  - the mixer: the plain route-by-route mix with SSE, every target cleared
//    and then, route by route, target = gain x source + target, four wide;
//  - the oscillator: the one-pole smoothing alone, y = float((y + s) x a) in
//    double precision, the loop-carried chain that bounds every body (eight
//    Pulse voices: with their threshold added, one add longer);
//  - the clock: memset of its four output buffers.
#pragma once

#include <cstdint>

namespace shipped {

struct AnchorRoute {
  const float* source;
  float* target;
  float gain;
};

// Targets [start, start + count) of `targets`, then every route in order.
// Buffers on a 16-byte boundary at `start`; count a multiple of 4.
void mixRouteByRoute(float* const* targets, int targetCount, const AnchorRoute* routes,
                     int routeCount, int32_t start, int32_t count);

// Returns the last output.
float smoothOnePole(float* out, int32_t count, double sum, double scale, float previous);
// The same with a constant added after scaling, y = float((y + s) x a + t):
// the chain of eight Pulse voices, which add their threshold there.
float smoothOnePoleLifted(float* out, int32_t count, double sum, double scale, double lift,
                          float previous);

void clearOutputs(float* const* outputs, int outputCount, int32_t count);

}  // namespace shipped
