// A plug-in that misbehaves on request, for the tests of plughost's render
// isolation: written straight on the plain C boundary (no framework, which
// would keep its exceptions in), with one list pin, "Fault", that says what
// goes wrong, and one signal output.
//
// Before it crashes in process, it leaves a temporary output file as the
// render would, named for its process, in the folder that the environment
// variable HOSTILE_PLUGIN_LEFTOVERS names (if set).
//
// Whatever the fault, every open and process call first calls the host with
// plugs it never got (null, and one full of junk) and with its own; the
// output is 1 while those calls answered 0 and its own plug answered, else
// -1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "framework/abi/audio_protocol.h"
#include "framework/abi/host_services.h"
#include "framework/abi/panel_protocol.h"
#include "framework/abi/pin_description.h"
#include "framework/abi/plug.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
// The snapshot declarations come after windows.h.
#include <tlhelp32.h>
#define processId _getpid
#else
#include <signal.h>
#include <unistd.h>
#define processId getpid
#endif

namespace {

enum Fault : int16_t {
  kNone,
  kCrashAtOpen,
  kCrashInProcess,
  kHangInProcess,
  kThrowInProcess,
  kExitInProcess,
  kCrashInPaint,
  kStatusesAhead,
  kSlowInProcess,
};
int slowCalls = 0;  // "slow in process" calls made so far, by every instance

constexpr const char* kFaults =
    "none,crash at open,crash in process,hang in process,throw in process,exit in process,crash in paint,"
    "statuses ahead,slow in process";

struct Instance {
  AudioPlug audio{};
  PanelPlug panel{};
  HostCallback host = nullptr;
  int16_t fault = kNone;  // the "Fault" member
  float* output = nullptr;
  float level = 1.0f;
};

void leaveTemporaryFile() {
  const char* dir = std::getenv("HOSTILE_PLUGIN_LEFTOVERS");
  if (dir == nullptr) return;
  const std::string path =
      std::string(dir) + "/.out.wav.plughost-" + std::to_string(processId()) + ".tmp";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs("half a file", f);
    std::fclose(f);
  }
}

void crash() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

// Calls with plugs the host never gave out get 0; the module's own plug
// gets its answer.
void callWithStrangePlugs(Instance& m, ModulePlug* own) {
  if (m.host == nullptr) return;
  unsigned char junk[64];
  std::memset(junk, 0xA5, sizeof junk);
  const bool strangeRefused =
      m.host(nullptr, AH_GET_PIN_COUNT, 0, 0, nullptr, 0.0f) == 0 &&
      m.host(reinterpret_cast<ModulePlug*>(junk), AH_GET_PIN_COUNT, 0, 0, nullptr, 0.0f) == 0;
  const bool ownAnswered = m.host(own, AH_GET_PIN_COUNT, 0, 0, nullptr, 0.0f) == 2;
  if (!strangeRefused || !ownAnswered) m.level = -1.0f;
}

// HOSTILE_PLUGIN_KILL_PARENT: "parent" kills the parent process, "group"
// this process's group; each once, at the first process call.
// On Windows "parent" ends the parent with TerminateProcess, through a
// handle it opens or one it was given, or by ending its threads.
void killOnRequest() {
  static bool done = false;
  const char* what = std::getenv("HOSTILE_PLUGIN_KILL_PARENT");
  if (done || what == nullptr) return;
  done = true;
#if defined(_WIN32)
  if (std::strcmp(what, "parent") != 0) return;
  HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  if (all != INVALID_HANDLE_VALUE && Process32First(all, &entry)) {
    do
      if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    while (parent == 0 && Process32Next(all, &entry));
  }
  if (all != INVALID_HANDLE_VALUE) CloseHandle(all);
  if (parent == 0) return;
  if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, parent)) {
    TerminateProcess(p, 9);
    CloseHandle(p);
  }
  // A handle to it, or to any process above it, that this process was given
  // (inherited) would do too.
  for (uintptr_t h = 4; h < 65536; h += 4)
    if (GetProcessId(reinterpret_cast<HANDLE>(h)) != GetCurrentProcessId())
      TerminateProcess(reinterpret_cast<HANDLE>(h), 9);
  // And so would ending its threads.
  HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;
  if (threads != INVALID_HANDLE_VALUE && Thread32First(threads, &thread)) {
    do
      if (thread.th32OwnerProcessID == parent)
        if (HANDLE t = OpenThread(THREAD_TERMINATE, FALSE, thread.th32ThreadID)) {
          TerminateThread(t, 9);
          CloseHandle(t);
        }
    while (Thread32Next(threads, &thread));
  }
  if (threads != INVALID_HANDLE_VALUE) CloseHandle(threads);
#else
  if (std::strcmp(what, "parent") == 0) kill(getppid(), SIGKILL);
  if (std::strcmp(what, "group") == 0) kill(0, SIGKILL);
#endif
}

void PLUG_CDECL process(void* object, int32_t start, int32_t count) {
  Instance& m = *static_cast<Instance*>(object);
  killOnRequest();
  callWithStrangePlugs(m, asModulePlug(&m.audio));
  switch (m.fault) {
    case kCrashInProcess:
      leaveTemporaryFile();
      crash();
      break;
    case kHangInProcess:
      for (volatile unsigned spin = 0;; spin = spin + 1) {
      }
    case kThrowInProcess: throw std::runtime_error("the hostile plug-in threw");
    case kExitInProcess: std::exit(0);
    case kStatusesAhead:
      // Stamped long past any render's end: the host must not queue them without bound.
      if (m.host != nullptr) {
        const auto clock = m.host(asModulePlug(&m.audio), AH_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
        for (intptr_t k = 0; k < 64; ++k)
          m.host(asModulePlug(&m.audio), AH_SET_PIN_STATUS, 1, STATUS_STREAMING,
                 reinterpret_cast<void*>(clock + 1000000000 + k), 0.0f);
      }
      break;
    case kSlowInProcess:
      // 20 ms a call: slower than real time for any block under 882 samples
      // at 44.1 kHz, so that play underruns all the time. For the library's
      // first 100 calls only: a checker that picks this fault among the
      // others, in many instances, is held up 2 s, not for minutes.
      if (slowCalls < 100) {
        ++slowCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      break;
    default: break;
  }
  for (int32_t k = 0; k < count; ++k) m.output[start + k] = m.level;
}

void PLUG_CDECL event(void*, ModuleEvent*) {}

intptr_t PLUG_CDECL audioDispatch(ModulePlug* plug, int32_t opcode, intptr_t index, int32_t,
                                  void* ptr, float) {
  Instance& m = *static_cast<Instance*>(asAudioPlug(plug)->object);
  switch (opcode) {
    case AM_DESCRIBE_PIN: {
      auto* d = static_cast<PinDescription*>(ptr);
      if (index == 0)
        *d = PinDescription{&m.fault, PIN_IN, PT_LIST, "Fault", "none", kFaults, 0, 0};
      else if (index == 1)
        *d = PinDescription{&m.output, PIN_OUT, PT_SIGNAL, "Output", nullptr, nullptr, 0, 0};
      else return 0;
      return 1;
    }
    case AM_OPEN:
      if (m.fault == kCrashAtOpen) crash();
      callWithStrangePlugs(m, plug);
      if (m.host) m.host(plug, AH_SET_PIN_STATUS, 1, STATUS_STREAMING, nullptr, 0.0f);
      return 0;
    case AM_CLOSE: delete &m; return 1;
    default: return 0;
  }
}

intptr_t PLUG_CDECL panelDispatch(ModulePlug* plug, int32_t opcode, intptr_t, int32_t, void*,
                                  float) {
  Instance& m = *static_cast<Instance*>(asPanelPlug(plug)->object);
  switch (opcode) {
    case GM_PAINT: {
      int32_t fault = kNone;
      if (m.host) m.host(plug, GH_GET_VALUE, 0, 0, &fault, 0.0f);
      if (fault == kCrashInPaint) crash();
      return 0;
    }
    case GM_CLOSE: delete &m; return 1;
    default: return 0;
  }
}

}  // namespace

extern "C" {

int32_t PLUG_CDECL getModuleProperties(int32_t index, ModuleProperties* props) {
  if (index != 0) return 0;
  // A library that talks on the standard output as it loads (a log line,
  // say, or one that looks like its host's own).
  if (const char* line = std::getenv("HOSTILE_PLUGIN_PRINT")) {
    std::printf("%s\n", line);
    std::fflush(stdout);
  }
  // Asked for its identity, a library that crashes or hangs there.
  if (const char* fault = std::getenv("HOSTILE_PLUGIN_IDENTITY")) {
    if (std::strcmp(fault, "crash") == 0) crash();
    if (std::strcmp(fault, "hang") == 0)
      for (volatile unsigned spin = 0;; spin = spin + 1) {
      }
  }
  *props = ModuleProperties{"Hostile", "hostile fixture", "Hostile\nmisbehaves on request",
                            0,         MP_PANEL,          2230};
  return 1;
}

ModulePlug* PLUG_CDECL makeModule(int32_t index, int32_t type, HostCallback host, void* hostData) {
  if (index != 0 || (type != MODULE_TYPE_AUDIO && type != MODULE_TYPE_PANEL)) return nullptr;
  // A library that claims a panel part and makes none.
  if (type == MODULE_TYPE_PANEL && std::getenv("HOSTILE_PLUGIN_NO_PANEL")) return nullptr;
  auto* m = new Instance;
  m->host = host;
  if (type == MODULE_TYPE_PANEL) {
    m->panel = PanelPlug{PANEL_PLUG_MAGIC, 1, &panelDispatch, hostData, m, {}};
    return asModulePlug(&m->panel);
  }
  m->audio = AudioPlug{0, 1, hostData, m, 0, &audioDispatch, &process, &event, {}};
  return asModulePlug(&m->audio);
}

}  // extern "C"
