// A watched child cannot signal the process that watches it: a plug-in that
// kills its parent (or its parent's process group, or every process it may
// signal) would end the watcher, and with it the report of what the plug-in
// did. Natively (Linux, x86) a seccomp filter makes those signals fail with
// EPERM for the child and whatever it starts. On Windows the watcher closes
// itself instead: its own access list grants its user (and the owner) no
// right to end, suspend, write into or take handles from it, so a child's
// OpenProcess for them is refused.
#pragma once

namespace tool {

// In the child, before any plug-in code runs. The watcher is the parent.
// Natively only; elsewhere it does nothing.
void guardTheWatcher();

// In the watcher, before it starts a child (ChildProcess does it): Windows
// only, once per process; elsewhere it does nothing. What a child may still
// open the watcher for: to wait for its end and to ask its name and status.
void guardThisWatcher();

}  // namespace tool
