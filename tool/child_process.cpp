#include "tool/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tool/watcher_guard.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tool {

#if defined(_WIN32)

namespace {
// One argument quoted as the C runtime splits a command line.
std::string quoteArgument(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

const char* exceptionName(uint32_t code) {
  switch (code) {
    case 0xC0000005u: return "access violation";
    case 0xC000001Du: return "illegal instruction";
    case 0xC0000094u: return "integer division by zero";
    case 0xC0000095u: return "integer overflow";
    case 0xC000008Eu: return "floating-point division by zero";
    case 0xC0000090u: return "floating-point invalid operation";
    case 0xC00000FDu: return "stack overflow";
    case 0xC0000374u: return "heap corruption";
    case 0xC0000409u: return "stack buffer overrun";
    case 0xC0000096u: return "privileged instruction";
    default: return nullptr;
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildStreams& streams) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + quoteArgument(a);
  STARTUPINFOEXA extended{};
  STARTUPINFOA& startup = extended.StartupInfo;
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  // Standard handles reach a child only when they are handed on.
  HANDLE file = INVALID_HANDLE_VALUE, errorFile = INVALID_HANDLE_VALUE;
  const bool handOn = streams.shareStandardStreams || !streams.outputFile.empty();
  if (!streams.outputFile.empty()) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto make = [&](const std::string& name) {
      HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + name);
      return h;
    };
    file = make(streams.outputFile);
    if (!streams.errorFile.empty()) {
      try {
        errorFile = make(streams.errorFile);
      } catch (...) {
        CloseHandle(file);
        throw;
      }
    }
    startup.hStdOutput = file;
    startup.hStdError = errorFile != INVALID_HANDLE_VALUE ? errorFile : file;
  } else if (streams.shareStandardStreams) {
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdOutput, startup.hStdError})
      if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  if (handOn) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  // The child inherits its standard streams and no other handle of this
  // process (to this process, say), whatever else is inheritable here.
  std::vector<HANDLE> given;
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    DWORD flags = 0;
    if (handOn && h != nullptr && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags) &&
        (flags & HANDLE_FLAG_INHERIT) && std::find(given.begin(), given.end(), h) == given.end())
      given.push_back(h);
  }
  std::vector<unsigned char> attributes;
  if (!given.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, given.data(),
                                  given.size() * sizeof(HANDLE), nullptr, nullptr)) {
      extended.lpAttributeList = list;
      startup.cb = sizeof extended;
    }
  }
  // A plug-in in the child cannot end or stop this process.
  guardThisWatcher();
  const DWORD flags =
      CREATE_SUSPENDED | (extended.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // With no stream to hand on, nothing is inherited.
  const BOOL inherit = given.empty() ? FALSE : TRUE;
  BOOL started = CreateProcessA(args.at(0).c_str(), writable.data(), nullptr, nullptr, inherit,
                                flags, nullptr, nullptr, &startup, &info);
  DWORD error = GetLastError();
  if (extended.lpAttributeList) {
    DeleteProcThreadAttributeList(extended.lpAttributeList);
    // A system that takes no such list for these handles (older consoles'
    // handles are not the system's) starts it as before.
    if (!started && error == ERROR_INVALID_PARAMETER) {
      startup.cb = sizeof startup;
      started = CreateProcessA(args.at(0).c_str(), writable.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
      error = GetLastError();
    }
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (errorFile != INVALID_HANDLE_VALUE) CloseHandle(errorFile);
  if (!started)
    throw std::runtime_error("cannot start " + args.at(0) + " (error " + std::to_string(error) +
                             ")");
  // In a job of its own before it runs, so that what it starts is in it too.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr &&
      (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
       !AssignProcessToJobObject(job, info.hProcess))) {
    CloseHandle(job);  // where jobs cannot nest, the child still runs
    job = nullptr;
  }
  job_ = reinterpret_cast<intptr_t>(job);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  handle_ = reinterpret_cast<intptr_t>(info.hProcess);
}

ChildProcess::~ChildProcess() {
  if (!ended_) kill();
  endStragglers();
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void ChildProcess::endStragglers() {
  if (job_ == 0) return;
  TerminateJobObject(reinterpret_cast<HANDLE>(job_), 1);
  CloseHandle(reinterpret_cast<HANDLE>(job_));
  job_ = 0;
}

bool ChildProcess::poll() {
  if (ended_) return true;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  code_ = code;
  abnormal_ = (code & 0xC0000000u) == 0xC0000000u;
  ended_ = true;
  endStragglers();
  return true;
}

void ChildProcess::askToStop() { kill(); }

void ChildProcess::kill() {
  if (ended_) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 5000);
  poll();
  ended_ = true;
}

std::string ChildProcess::howItEnded() const {
  if (!ended_) return "still running";
  char text[96];
  if (abnormal_) {
    const char* name = exceptionName(code_);
    std::snprintf(text, sizeof text, "exception 0x%08X%s%s%s", static_cast<unsigned>(code_),
                  name ? " (" : "", name ? name : "", name ? ")" : "");
  } else {
    std::snprintf(text, sizeof text, "exit code %u", static_cast<unsigned>(code_));
  }
  return text;
}

std::string currentExecutable() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return self;
}

#else

namespace {

// The children this process started and has not yet seen end; any other
// child of it is a process it adopted.
std::mutex startedMutex;
std::set<pid_t> started;

// Processes a child forks and leaves behind (a helper in a session of its
// own escapes any process group) are handed to this process when their
// parent ends, rather than to init, so that they can be ended.
void adoptOrphans() {
  static const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopting;
}

// This process's children that it did not start itself.
std::vector<pid_t> adoptedChildren() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const std::lock_guard<std::mutex> lock(startedMutex);
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || started.count(static_cast<pid_t>(pid))) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    if (n > 0 && close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 &&
        parent == self)
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

// Ends and reaps every adopted process; their own children are adopted in
// turn as they end, so this goes on until none is left (or a fork bomb has
// had its rounds).
void endAdoptedOrphans() {
  for (int round = 0; round < 64; ++round) {
    const std::vector<pid_t> orphans = adoptedChildren();
    if (orphans.empty()) return;
    for (pid_t pid : orphans) ::kill(pid, SIGKILL);
    for (pid_t pid : orphans) waitpid(pid, nullptr, 0);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildStreams& streams) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A child shares this process's standard streams unless told otherwise.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!streams.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, streams.outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (streams.errorFile.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, streams.errorFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // A child that does not share the terminal gets a process group of its own
  // (its id is the child's), so that what it forks can be ended with it.
  ownGroup_ = !streams.shareStandardStreams;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup_) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  adoptOrphans();
  pid_t pid = 0;
  int err = 0;
  {
    const std::lock_guard<std::mutex> lock(startedMutex);
    err = posix_spawn(&pid, args.at(0).c_str(), &actions, &attributes, argv.data(), environ);
    if (err == 0) started.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) throw std::runtime_error("cannot start " + args.at(0) + ": " + std::strerror(err));
  handle_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!ended_) kill();
}

void ChildProcess::endStragglers() {
  const pid_t pid = static_cast<pid_t>(handle_);
  if (pid <= 0) return;
  if (ownGroup_) ::kill(-pid, SIGKILL);
  {
    const std::lock_guard<std::mutex> lock(startedMutex);
    started.erase(pid);
  }
  endAdoptedOrphans();
}

bool ChildProcess::poll() {
  if (ended_) return true;
  int status = 0;
  const pid_t r = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
  if (r == 0) return false;
  ended_ = true;
  endStragglers();
  if (r < 0) {
    abnormal_ = true;
    code_ = 0;
  } else if (WIFSIGNALED(status)) {
    abnormal_ = true;
    code_ = static_cast<uint32_t>(WTERMSIG(status));
  } else {
    code_ = static_cast<uint32_t>(WEXITSTATUS(status));
  }
  return true;
}

void ChildProcess::askToStop() {
  if (!ended_) ::kill(static_cast<pid_t>(handle_), SIGTERM);
}

void ChildProcess::passSignal(int signal) {
  if (!ended_) ::kill(static_cast<pid_t>(handle_), signal);
}

void ChildProcess::kill() {
  if (ended_) return;
  ::kill(static_cast<pid_t>(handle_), SIGKILL);
  int status = 0;
  waitpid(static_cast<pid_t>(handle_), &status, 0);
  endStragglers();
  ended_ = true;
  abnormal_ = true;
  code_ = SIGKILL;
}

std::string ChildProcess::howItEnded() const {
  if (!ended_) return "still running";
  if (!abnormal_) return "exit code " + std::to_string(code_);
  const int sig = static_cast<int>(code_);
  const char* abbrev = sigabbrev_np(sig);
  return std::string("signal ") + (abbrev ? "SIG" + std::string(abbrev) : std::to_string(sig)) +
         " (" + strsignal(sig) + ")";
}

std::string currentExecutable() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find the running program");
  return std::string(self, static_cast<size_t>(n));
}

#endif

void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double secondsNow() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace tool
