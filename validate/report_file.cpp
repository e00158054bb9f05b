/*
 * Carries a child's findings to the validator as text records, and adds a last account when the
 * child crashes or hangs. Ordinary records go through writeReportLine, which escapes them;
 * readReport splits, unescapes and sorts them by kind into a ChildReport. Fatal paths instead
 * write straight to a file descriptor through put, from fixed storage, since a crashed process
 * can't count on its heap or on stdio. installCrashReporting must run first, as put writes nothing
 * until it has set reportFd. The Windows and POSIX halves produce the same kinds of record, so one
 * reader serves both.
 */
#include "validate/report_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tool/child_process.h"
#include "validate/hooks.h"

#include <csignal>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <execinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace validate {

// Escapes tab, newline and backslash in the text, so that one record stays one line and its first
// tab ends the kind. The kind itself goes out as given and must hold none of these.
void writeReportLine(FILE* file, const char* kind, const std::string& text) {
  std::string line = kind;
  line += '\t';
  for (char c : text) {
    if (c == '\n') line += "\\n";
    else if (c == '\t') line += "\\t";
    else if (c == '\\') line += "\\\\";
    else line += c;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

namespace {
// Reverses writeReportLine's escapes: backslash and n give a newline, backslash and t a tab, and a
// backslash before another character gives that character. A lone backslash at the end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\\' && k + 1 < s.size()) {
      const char n = s[++k];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += s[k];
    }
  }
  return out;
}
}  // namespace

ChildReport readReport(const std::string& path) {
  ChildReport r;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The file is read in binary, so a line ended by CR LF still carries its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    // Without a tab, find gives npos and the whole line is the kind, with empty text.
    const std::string kind = line.substr(0, tab);
    const std::string text = tab == std::string::npos ? "" : unescape(line.substr(tab + 1));
    if (kind == kLineStage) r.stage = text;
    else if (kind == kLineIssue) r.issues.push_back(text);
    else if (kind == kLineNote) r.notes.push_back(text);
    else if (kind == kLineWarning) r.warnings.push_back(text);
    else if (kind == kLineSkip) r.skipReason = text;
    else if (kind == kLineImage) r.imageBase = std::strtoull(text.c_str(), nullptr, 16);
    else if (kind == kLineDone) r.done = true;
    else if (kind == kLineExport) r.exportCall = text;
    else if (kind == kLineThrown) r.thrown = text;
    else if (kind == kLineRequest) r.hungRequest = text;
    else if (kind == kLineFrames) {
      const char* p = text.c_str();
      char* end = nullptr;
      // strtoull skips the blanks between numbers and takes the 0x prefix; once no number is left
      // it sets end to p, which ends the loop. "0x10 0x20 " gives 16 and 32.
      for (uint64_t v = std::strtoull(p, &end, 16); end != p; v = std::strtoull(p, &end, 16)) {
        r.frames.push_back(v);
        p = end;
      }
    } else if (kind == kLineCrash || kind == kLineHang) {
      // The crash handlers write this inner tab raw, and unescape leaves it alone: "abort()", tab,
      // "0x0" gives crash "abort()" and faultAddress 0. A hang has the address as its whole text.
      const size_t t2 = text.find('\t');
      if (kind == kLineCrash) r.crash = text.substr(0, t2);
      r.hung = kind == kLineHang;
      const std::string pc =
          kind == kLineHang ? text : (t2 == std::string::npos ? "" : text.substr(t2 + 1));
      r.faultAddress = std::strtoull(pc.c_str(), nullptr, 16);
    }
  }
  return r;
}

namespace {
// What the crash handler may touch: plain storage, written before the fault.
int reportFd = -1;

// Async-signal-safe writing.
void put(const char* s) {
  if (reportFd < 0) return;
  size_t n = std::strlen(s);
#if defined(_WIN32)
  _write(reportFd, s, static_cast<unsigned>(n));
#else
  // write may take only part of the text, so the rest is offered again; an error ends the attempt.
  while (n > 0) {
    const ssize_t w = write(reportFd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
#endif
}

// A fixed array, so that putContext can read it in a crash handler without touching the heap.
char exportCall[96] = "";

// The export under way and the exception seen, if any.
void putContext() {
  if (exportCall[0] != '\0') {
    put("export\t");
    put(exportCall);
    put("\n");
  }
  const char* thrown = hooks::lastThrownType();
  if (thrown[0] != '\0') {
    put("thrown\t");
    put(thrown);
    put("\n");
  }
}

// Writes the lowest `digits` hex digits, highest first and zero-padded: 0x1F with 8 digits gives
// 0x0000001F. The buffer fits "0x", 16 digits and the terminator, so `digits` must not exceed 16.
void putHex(uint64_t v, int digits = 16) {
  char text[19] = "0x";
  for (int k = 0; k < digits; ++k)
    text[2 + k] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - k))) & 15];
  text[2 + digits] = '\0';
  put(text);
}
}  // namespace

// Keeps at most 95 characters and the terminator, cutting longer calls. An empty string makes
// putContext leave the export record out.
void setExportCall(const char* call) {
  size_t k = 0;
  for (; call[k] != '\0' && k + 1 < sizeof exportCall; ++k) exportCall[k] = call[k];
  exportCall[k] = '\0';
}

#if defined(_WIN32)

namespace {
// The stack words that may be return addresses, for the function that led
// to `pc`: the parent keeps those that lie in the library.
void putFrames(uintptr_t pc, uintptr_t stackPointer) {
  const uintptr_t* sp = reinterpret_cast<const uintptr_t*>(stackPointer);
  MEMORY_BASIC_INFORMATION region{};
  VirtualQuery(sp, &region, sizeof region);
  // The end of the memory region around the stack pointer bounds the scan. If VirtualQuery fails,
  // the region stays zero, `top` is null and only `pc` is written.
  const uintptr_t* top = reinterpret_cast<const uintptr_t*>(
      static_cast<const char*>(region.BaseAddress) + region.RegionSize);
  put("frames\t");
  putHex(pc);
  for (int k = 0; k < 256 && sp + k < top; ++k) {
    put(" ");
    putHex(sp[k]);
  }
  put("\n");
}

HANDLE checkedThread = nullptr;

// Writes the crash record before putFrames reads the stack, so that what happened is already in
// the file if that read goes wrong.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  put("crash\texception ");
  putHex(code, 8);  // the form Windows documents its codes in
  if (const char* name = tool::exceptionName(code)) {
    put(" (");
    put(name);
    put(")");
  }
  put("\t");
  putHex(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress));
  put("\n");
  putFrames(info->ContextRecord->Eip, info->ContextRecord->Esp);
  putContext();
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A C++ exception no frame of the library's own runtime catches ends in
// std::terminate, then abort().
void onAbort(int) {
  put("crash\tabort()\t0x0\n");
  putContext();
  TerminateProcess(GetCurrentProcess(), 3);
}
}  // namespace

void markCheckedThread() {
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it; the duplicate is a
  // real handle that another thread can suspend.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &checkedThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
}

void stopHungRequest(const char* request) {
  put("request\t");
  put(request);
  put("\n");
  // Where it is, read from the stopped thread itself.
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  // The thread must be suspended before its context is read, as a running thread's registers
  // aren't valid to read. It is never resumed, since the process ends here.
  if (checkedThread != nullptr && SuspendThread(checkedThread) != static_cast<DWORD>(-1) &&
      GetThreadContext(checkedThread, &context)) {
    put("hang\t");
    putHex(context.Eip);
    put("\n");
    putFrames(context.Eip, context.Esp);
  }
  putContext();
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(1000);
}

void installCrashReporting(FILE* report) {
  reportFd = _fileno(report);
  // Keeps Windows from showing error boxes, which would leave the child waiting for someone to
  // close them.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&onUnhandled);
  signal(SIGABRT, &onAbort);
}

#else

namespace {
void onSignal(int sig, siginfo_t* info, void* context) {
  // Both stay 0 on other processors, and a zero `sp` rules out the stack overflow reading below.
  uint64_t pc = 0, sp = 0;
#if defined(__x86_64__)
  pc = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  pc = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
  sp = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ESP]);
#endif
  // A fault just below the stack pointer is the stack running into its guard.
  const uint64_t address = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  // Accepts addresses from just under 64 KiB below the stack pointer to just under 4 KiB above it.
  const bool stackOverflow =
      sig == SIGSEGV && sp != 0 && address + 65536 > sp && address < sp + 4096;
  putContext();
  if (sig == SIGTERM) {
    put("hang\t");
  } else {
    put("crash\tsignal SIG");
    const char* abbrev = sigabbrev_np(sig);
    put(abbrev ? abbrev : "?");
    if (stackOverflow) put(" (stack overflow)");
    put("\t");
  }
  putHex(pc);
  put("\n");
  // The unwinder was loaded at start-up, so this allocates nothing.
  void* frames[16];
  const int n = backtrace(frames, 16);
  put("frames\t");
  for (int k = 0; k < n; ++k) {
    putHex(reinterpret_cast<uintptr_t>(frames[k]));
    put(" ");
  }
  put("\n");
  // The signal is blocked while its handler runs, so the raised one takes effect on return, with
  // the default action: the process ends by the signal it first got.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Room for the handler when the fault is a stack overflow.
alignas(16) char alternateStack[64 * 1024];

pthread_t checkedThread{};
// pthread_t has no value that means "none", so a flag tells whether checkedThread is set.
bool threadMarked = false;
}  // namespace

void markCheckedThread() {
  checkedThread = pthread_self();
  threadMarked = true;
}

void stopHungRequest(const char* request) {
  put("request\t");
  put(request);
  put("\n");
  // The hung thread's SIGTERM handler says where it is, then ends the process.
  if (threadMarked) pthread_kill(checkedThread, SIGTERM);
  // Waits about three seconds at most for the handler to write its records and end the process.
  for (int k = 0; k < 300; ++k) poll(nullptr, 0, 10);
  _exit(1);  // the handler never ran (the signal blocked)
}

// sigaltstack serves only the calling thread, so this belongs on the thread whose stack overflow
// is to be reported. The descriptor is kept, so `report` must stay open until the process ends.
void installCrashReporting(FILE* report) {
  reportFd = fileno(report);
  void* warm[2];
  // The first call may load the unwinder and allocate, so it is made here rather than in onSignal.
  backtrace(warm, 2);
  stack_t st{};
  st.ss_sp = alternateStack;
  st.ss_size = sizeof alternateStack;
  sigaltstack(&st, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = &onSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGTRAP})
    sigaction(sig, &sa, nullptr);
}

#endif

}  // namespace validate
