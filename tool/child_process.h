// A child process a command starts for one piece of work (a check of the
// validator, a render or a play), watched from outside: started, polled, and
// ended by its own id when it overruns its time; any process it started in
// turn is ended when it ends.
// posix_spawn and waitpid natively, CreateProcessA and TerminateProcess on
// Windows (also under wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// Where a child's standard output and error go.
struct ChildStreams {
  // This process's own (on Windows, handed on explicitly). Natively the child
  // then stays in this process's group too: on a terminal the two are one
  // job, so Ctrl+C and Ctrl+Z reach both, and the child is never a
  // background job stopped by its first write (`stty tostop`).
  bool shareStandardStreams = false;
  std::string outputFile;  // else, if set: both into this file, made anew
  std::string errorFile;   // with outputFile: the standard error into this one instead
};

class ChildProcess {
 public:
  // args[0] is the program. Throws std::runtime_error if it cannot start.
  explicit ChildProcess(const std::vector<std::string>& args,
                        const ChildStreams& streams = ChildStreams());
  ~ChildProcess();  // a child still running is killed
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once the child has ended.
  bool poll();
  // Asks the child to stop (natively with SIGTERM, so it can say where it
  // was); on Windows this ends it at once.
  void askToStop();
  // Natively: passes `signal` on to the child (no-op once it has ended).
  void passSignal(int signal);
  // Ends the child now.
  void kill();

  bool ended() const { return ended_; }
  // Ended by itself with exit code 0.
  bool exitedCleanly() const { return ended_ && !abnormal_ && code_ == 0; }
  // The exit code it ended with by itself; -1 while running or if it was
  // ended by a signal or exception.
  int exitCode() const { return ended_ && !abnormal_ ? static_cast<int>(code_) : -1; }
  // How it ended: "exit code 3", "signal SIGSEGV (Segmentation fault)",
  // "exception 0xC0000005 (access violation)".
  std::string howItEnded() const;

 private:
  // Whatever processes the child starts end with it: on Windows they are in
  // its job object; natively they share its process group, if it has its
  // own, and any that outlive their parent (in a session of their own, say)
  // are adopted by this process, which ends them.
  void endStragglers();

  intptr_t handle_ = 0;  // pid natively, process handle on Windows
  intptr_t job_ = 0;     // the job object on Windows
  bool ended_ = false;
  bool abnormal_ = false;  // natively: ended by a signal
  uint32_t code_ = 0;      // exit code, or the signal
  bool ownGroup_ = true;   // natively: the child leads a process group of its own
};

// The name of a Windows exception code ("access violation"), or null.
const char* exceptionName(uint32_t code);

std::string currentExecutable();
void sleepMilliseconds(int ms);
double secondsNow();

}  // namespace tool
