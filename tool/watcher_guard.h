// A watched child cannot signal the process that watches it: a plug-in that
// kills its parent (or its parent's process group, or every process it may
// signal) would end the watcher, and with it the report of what the plug-in
// did. Natively (Linux, x86) a seccomp filter makes those signals fail with
// EPERM for the child and whatever it starts; elsewhere it does nothing.
#pragma once

namespace tool {

// In the child, before any plug-in code runs. The watcher is the parent.
void guardTheWatcher();

}  // namespace tool
