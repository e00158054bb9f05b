#include "tool/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tool {
namespace {

// A render is abandoned on a signal: the watcher ends the child, removes
// what it was writing and ends by the same signal. Play ends itself (it
// saves and records what was played), so the watcher passes each one on and
// waits. A signal that was ignored when plughost started (nohup, a shell's
// background job) stays ignored, as it does for the child.
std::atomic<int> firstInterrupt{0};
#if !defined(_WIN32)
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> interruptsToPass[3];
void noteInterrupt(int signal, siginfo_t* info, void*) {
  int none = 0;
  firstInterrupt.compare_exchange_strong(none, signal);
  // One the terminal sent has reached the child, in this process's group, too.
  if (info != nullptr && info->si_code == SI_KERNEL) return;
  for (int k = 0; k < 3; ++k)
    if (kInterrupts[k] == signal) ++interruptsToPass[k];
}
#else
BOOL WINAPI noteConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int none = 0;
  firstInterrupt.compare_exchange_strong(none, 2);
  return TRUE;
}

// Ctrl+C and Ctrl+Break at a console reach every process on it, a watched
// child too: ended by them itself, first, it would look to the watcher like
// a child that failed.
BOOL WINAPI leaveToTheWatcher(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}
#endif

}  // namespace

Interrupts::Interrupts(bool pass) : pass_(pass) {
  firstInterrupt = 0;
#if defined(_WIN32)
  // The child shares the console and gets Ctrl+C itself: play ends by
  // itself, other work is abandoned here.
  if (pass_) SetConsoleCtrlHandler(nullptr, TRUE);
  else SetConsoleCtrlHandler(noteConsoleInterrupt, TRUE);
#else
  for (int k = 0; k < 3; ++k) {
    interruptsToPass[k] = 0;
    sigaction(kInterrupts[k], nullptr, &previous_[k]);
    if (previous_[k].sa_handler == SIG_IGN) continue;
    struct sigaction noted {};
    noted.sa_sigaction = noteInterrupt;
    noted.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&noted.sa_mask);
    sigaction(kInterrupts[k], &noted, nullptr);
  }
#endif
}

Interrupts::~Interrupts() {
#if defined(_WIN32)
  if (pass_) SetConsoleCtrlHandler(nullptr, FALSE);
  else SetConsoleCtrlHandler(noteConsoleInterrupt, FALSE);
#else
  for (int k = 0; k < 3; ++k) sigaction(kInterrupts[k], &previous_[k], nullptr);
#endif
}

int Interrupts::arrived() const { return firstInterrupt; }

void Interrupts::passOn(ChildProcess& child) {
#if !defined(_WIN32)
  if (!pass_) return;
  for (int k = 0; k < 3; ++k)
    for (; interruptsToPass[k] > 0; --interruptsToPass[k]) child.passSignal(kInterrupts[k]);
#else
  (void)child;
#endif
}

std::string signalName(int signal) {
#if defined(_WIN32)
  (void)signal;
  return "Ctrl+C";
#else
  const char* abbrev = sigabbrev_np(signal);
  return abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(signal);
#endif
}

void endBySignal(int signal) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(_WIN32)
  (void)signal;
  ExitProcess(0xC000013Au);  // STATUS_CONTROL_C_EXIT
#else
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal that does not end a process by default
#endif
}

void leaveInterruptsToTheWatcher() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(leaveToTheWatcher, TRUE);
#endif
}

}  // namespace tool
