// Ctrl+C, SIGTERM and SIGHUP to a command that watches children of its own
// (render, play, info, list, validate): noted while the children run, so
// that the command ends them and removes its temporary files itself, and
// then ends as the signal would have ended it.
#pragma once

#include <string>

#include "tool/child_process.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tool {

// Held while the children run. With `pass` (play), each signal is passed on
// to the child, which ends the work itself; else the command ends its
// children. A signal ignored when the program started stays ignored.
class Interrupts {
 public:
  explicit Interrupts(bool pass);
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The first signal that arrived, or 0 (on Windows 2, SIGINT, for Ctrl+C
  // and Ctrl+Break).
  int arrived() const;
  // With `pass`: every signal that has arrived is passed on to the child.
  void passOn(ChildProcess& child);

 private:
  bool pass_;
#if !defined(_WIN32)
  struct sigaction previous_[3]{};
#endif
};

// "SIGTERM"; on Windows "Ctrl+C".
std::string signalName(int signal);

// Ends the program as the signal it got would have, once its work is
// cleaned up, so that a shell or a script sees an interrupted command
// (status 128 + the signal's number; on Windows what a console program that
// Ctrl+C ended gives). It does not return: a status handed back would let a
// caller take it for a child that never started, and do the work in this
// process after all.
[[noreturn]] void endBySignal(int signal);

// In a watched child: Ctrl+C and Ctrl+Break at the console, which reach
// every process on it, are left to the watcher (on Windows; natively the
// child is in a process group of its own, or shares the signal's job).
void leaveInterruptsToTheWatcher();

}  // namespace tool
