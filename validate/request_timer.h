// In a check's child: one request into the plug-in (a process call, an
// event, a paint) that runs longer than the time allowed is a hang, and the
// check stops there, saying which request and where the module was. The
// whole check keeps the watchdog's own, longer limit for work between
// requests.
#pragma once

namespace validate {

// Starts the watch on the calling thread's requests; a thread of its own
// times them. Once per process.
void startRequestTimer(double seconds);

}  // namespace validate
