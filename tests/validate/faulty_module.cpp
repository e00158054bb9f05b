// A module built to fail the validator: one source, one fault per build
// (FAULT_... below, set by CMakeLists.txt). Without any fault it is a plain
// gain of 0.5 from "In" to "Out" with a panel that drags and draws a square.
//
// The main variant, faultyplugin, carries four faults at once: it writes one
// sample past its window, allocates in its process function, leaves a brush
// behind in every paint, and exports a third function.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <semaphore.h>
#include <unistd.h>
#endif

#include "framework/audio_module.h"
#include "framework/entry.h"
#include "framework/gui_module.h"
#include "platform/gdi.h"

#if defined(FAULT_MAIN)
#define FAULT_PAST_WINDOW 1
#define FAULT_ALLOCATES 1
#define FAULT_GDI_LEAK 1
#define FAULT_THIRD_EXPORT 1
#endif

namespace {

#if defined(FAULT_LEAK)
char* lastLeak = nullptr;
#endif
int instancesOpened = 0;
#if defined(FAULT_MUTEX)
std::mutex processMutex;  // made when the library loads, never contended
#endif
#if defined(FAULT_WAIT) && !defined(_WIN32)
struct Posted {
  sem_t semaphore;
  Posted() { sem_init(&semaphore, 0, 0); }
} posted;
#endif
#if defined(FAULT_SAMPLE_RATE)
volatile int* volatile nowhere = nullptr;
#endif

#if defined(FAULT_STACK_OVERFLOW)
// Recurses with a large frame until the stack runs out.
__attribute__((noinline)) int deepRecursion(int depth) {
  volatile char frame[8192];
  frame[0] = static_cast<char>(depth);
  if (depth > 100000000) return frame[0];
  frame[1] = static_cast<char>(deepRecursion(depth + 1));
  return frame[0] + frame[1];
}
#endif

class FaultyModule : public AudioModule {
 public:
  using AudioModule::AudioModule;

  bool describePin(int32_t index, PinDescription* d) override {
#if defined(FAULT_PINS)
    if (index == -1) index = 0;  // answers for an index that names no pin
#endif
#if defined(FAULT_PAST_LAST_PIN)
    if (index > 5) index = 0;  // a bound one off: answers past the last pin
#endif
    switch (index) {
      case 0: *d = {&in, PIN_IN, PT_SIGNAL, "In", "0", nullptr, 0, 0}; return true;
      case 1:
#if defined(FAULT_LISTS)
        *d = {&mode, PIN_IN, PT_LIST, "Mode", "9", "1=1,2=2,3", 0, 0};
#else
        *d = {&mode, PIN_IN, PT_LIST, "Mode", "1", "1=1,2=2,3=3", 0, 0};
#endif
        return true;
      case 2: *d = {&text, PIN_IN, PT_TEXT, "Text", nullptr, nullptr, 0, 0}; return true;
      case 3:
#if defined(FAULT_NAME_TWICE)
        *d = {&secondMode, PIN_IN,        PT_LIST, "Mode",
              "1",         "1=1,2=2,3=3", 0,       0};  // copied, not renamed
        return true;
#endif
#if defined(FAULT_MEMBERS)
        *d = {&mode, PIN_IN,        PT_LIST, "Second Mode",
              "1",   "1=1,2=2,3=3", 0,       0};  // shares Mode's member
#else
        *d = {&secondMode, PIN_IN, PT_LIST, "Second Mode", "1", "1=1,2=2,3=3", 0, 0};
#endif
        return true;
      case 4: *d = {&out, PIN_OUT, PT_SIGNAL, "Out", nullptr, nullptr, 0, 0}; return true;
      default: return false;
    }
  }

  void onOpen() override {
#if defined(FAULT_NULL_HOST)
    // Trusts that the host reported its pins: without a callback it did not.
    volatile float* member = *static_cast<float* volatile*>(pin(4).variable);
    (void)member;
#endif
#if defined(FAULT_LEAK)
    lastLeak = new (std::nothrow) char[64];  // never freed
#endif
#if defined(FAULT_SAMPLE_RATE)
    if (std::fabs(getSampleRate() - 12345.678f) < 0.01f) *nowhere = 1;  // an "impossible" rate
#endif
    blockAtOpen = getBlockSize();
    ++instancesOpened;
#if defined(FAULT_STACK) && defined(__i386__)
    // Installed as cdecl, it removes its own arguments as stdcall does.
    setProcessFunction(
        ProcessFunctionWords{reinterpret_cast<ProcessEntry>(&stdcallProcess), 0, 0, 0});
#else
    setProcessFunction<&FaultyModule::process>();
#endif
  }

#if defined(FAULT_STACK) && defined(__i386__)
  static void __attribute__((stdcall)) stdcallProcess(void* module, int32_t start, int32_t count) {
    static_cast<FaultyModule*>(static_cast<AudioModule*>(module))->process(start, count);
  }
#endif

  void onPinStatus(AudioPin* p) override {
#if defined(FAULT_EVENT_ORDER)
    if (p->index >= 4) std::abort();  // trusts that only inputs get events
#endif
#if defined(FAULT_TEXT)
    if (p->index == 2 && text != nullptr && std::strlen(text) > 4096) std::abort();
#endif
#if defined(FAULT_ROUTE_SLOTS)
    if (p->index == 2 && text != nullptr) readRoutes(text);
#endif
    (void)p;
#if defined(FAULT_LATE_STAMP)
    announceInProcess = true;  // from the next process call, stamped at its end
#elif defined(FAULT_SLEEPS_HOLDING)
    pin(4).sendStatus(getSampleClock(), STATUS_ONCE);  // takes its input for static
#elif defined(FAULT_STATIC_STATUS)
    pin(4).sendStatus(getSampleClock(), STATUS_STATIC);  // follows its input, says it holds
#elif !defined(FAULT_NEVER_ANNOUNCES)
    pin(4).sendStatus(getSampleClock(), STATUS_STREAMING);
#endif
  }
  bool announceInProcess = false;

  void process(int32_t start, int32_t count) {
#if defined(FAULT_ALLOCATES)
    delete[] scratch;
    scratch = new float[16];
#endif
#if defined(FAULT_LOCK)
#if defined(_WIN32)
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
#else
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
#endif
#endif
#if defined(FAULT_MUTEX)
    std::lock_guard<std::mutex> hold(processMutex);
#endif
#if defined(FAULT_GROWS)
    // One line that allocates ever larger blocks, and the module freeing them.
    history.push_back(count > 0 ? in[start] : 0.0f);
    if (history.size() >= 100) std::vector<float>().swap(history);
#endif
#if defined(FAULT_SRW) && defined(_WIN32)
    AcquireSRWLockExclusive(&srw);
    ReleaseSRWLockExclusive(&srw);
#endif
#if defined(FAULT_WAIT)
#if defined(_WIN32)
    WaitForSingleObject(signalled.handle, 0);  // set: returns at once, and still a wait
#else
    sem_post(&posted.semaphore);
    sem_wait(&posted.semaphore);
#endif
#endif
#if defined(FAULT_SLEEP)
#if defined(_WIN32)
    Sleep(0);
#else
    std::this_thread::sleep_for(std::chrono::microseconds(1));
#endif
#endif
#if defined(FAULT_CALL_STATE)
    unsigned csr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    csr |= 0x8040;  // flush to zero, denormals are zero
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#endif
#if defined(FAULT_HANG)
    while (count == 7) std::this_thread::yield();
#endif
#if defined(FAULT_STACK_OVERFLOW)
    if (count == 3) deepRecursion(0);
#endif
#if defined(FAULT_FORK) && !defined(_WIN32)
    // A helper process, left to run: it must end with the check.
    static bool forked = false;
    if (!forked) {
      forked = true;
      const pid_t child = fork();
      if (child == 0) {
        // A daemon-like helper leaves the check's process group and session.
        if (std::getenv("PLUG_VALIDATE_FORK_SESSION")) setsid();
        ::sleep(60);  // the system call, not the host request
        _exit(0);
      }
      if (const char* file = std::getenv("PLUG_VALIDATE_FORK_FILE")) {
        if (FILE* f = std::fopen(file, "w")) {
          std::fprintf(f, "%d\n", static_cast<int>(child));
          std::fclose(f);
        }
      }
    }
#endif
#if defined(FAULT_FORK) && defined(_WIN32)
    // A helper process that never ends by itself: the program that runs this
    // check, running a check of faulty_hang, which hangs.
    static bool started = false;
    if (!started) {
      started = true;
      char program[MAX_PATH] = {}, library[MAX_PATH] = {};
      GetModuleFileNameA(nullptr, program, MAX_PATH);
      HMODULE self = nullptr;
      GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&instancesOpened), &self);
      GetModuleFileNameA(self, library, MAX_PATH);
      std::string hang = library;
      hang.replace(hang.rfind("faulty_fork"), 11, "faulty_hang");
      std::string line = std::string("\"") + program +
                         "\" __validate-check lifecycle.block-sizes 1 5 NUL \"" + hang + "\"";
      STARTUPINFOA startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      // A daemon-like helper asks to leave the check's job (refused: the job
      // allows no breakaway) and its console; it then runs detached only.
      const bool own = std::getenv("PLUG_VALIDATE_FORK_SESSION") != nullptr;
      const DWORD detached = own ? DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP : 0;
      bool made = own && CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                                        detached | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr,
                                        &startup, &info);
      if (!made)
        made = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, detached, nullptr,
                              nullptr, &startup, &info);
      if (made) {
        if (const char* file = std::getenv("PLUG_VALIDATE_FORK_FILE")) {
          if (FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "%lu\n", static_cast<unsigned long>(info.dwProcessId));
            std::fclose(f);
          }
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
      }
    }
#endif
#if defined(FAULT_EXTREME)
    if (count > 0 && !std::isfinite(in[start])) std::abort();
#endif
#if defined(FAULT_LATE_STAMP)
    if (announceInProcess) {
      announceInProcess = false;
      pin(4).sendStatus(getSampleClock() + count,
                        STATUS_STREAMING);  // the call's end, not its start
    }
#endif
#if defined(FAULT_SLEEPS)
    sleep();  // as if its output were settled: it streams
#endif
#if defined(FAULT_SLEEPS_HOLDING)
    // Holds the input's first sample over the call, then sleeps as if it
    // had settled; the input streams on.
    if (count > 0)
      for (int32_t k = start; k < start + count; ++k) out[k] = in[start] * 0.5f;
    sleep();
    return;
#endif
#if defined(FAULT_EVENT_FLOOD)
    // Schedules far ahead on every call, faster than anything comes due.
    for (int k = 0; k < 64; ++k) addEvent(getSampleClock() + 1000000, EV_DATA, k, 0, 0);
#endif
#if defined(FAULT_TEMPO)
    const HostTimeInfo* time = timeInfo();
    if (time != nullptr) tempoLevel = static_cast<float>(time->tempo * 0.1);
#endif
    int written = count;
#if defined(FAULT_UNWRITTEN)
    written = count / 2;
#endif
    for (int32_t k = start; k < start + written; ++k) {
      float v = in[k] * 0.5f;
#if defined(FAULT_NAN)
      v = std::nanf("");
#endif
#if defined(FAULT_BOUNDARY)
      if (mode == 3 && secondMode == 2 && in[k] == -1.0f) v = std::nanf("");  // only at that corner
#endif
#if defined(FAULT_LIST_VALUE)
      if (mode == 3) v = std::nanf("");
#endif
#if defined(FAULT_SPLIT)
      v = static_cast<float>(count);
#endif
#if defined(FAULT_TEMPO)
      v = tempoLevel;  // the host's tempo passed on unchecked
#endif
#if defined(FAULT_POISONED)
      memory = 0.5f * (memory + v);  // a smoothing memory that a NaN never leaves
      v = memory;
#endif
#if defined(FAULT_RANDOM)
      v = static_cast<float>(instancesOpened);  // state shared by every instance of the library
#endif
      out[k] = v;
    }
#if defined(FAULT_PAST_WINDOW)
    out[start + count] = 0.0f;
#endif
#if defined(FAULT_SLOW_TEXT)
    // Work per sample that grows with the text, without bound.
    if (text != nullptr && count > 0) {
      const size_t length = std::strlen(text);
      if (length > 100000) {
        float acc = 0.0f;
        for (int32_t k = 0; k < 16 && k < count; ++k)
          for (size_t i = 0; i < length; ++i) acc = acc * 0.5f + static_cast<float>(text[i]);
        slowSink = acc;
      }
    }
#endif
#if defined(FAULT_DENSE_TEXT)
    // A path only a long routing text reaches, one sample too far.
    if (text != nullptr && std::strlen(text) > 1000 && std::strstr(text, "(15,15,50.00)")) {
      out[start + count] = 0.0f;
      delete[] scratch;
      scratch = new float[16];  // and allocates there
    }
#endif
#if defined(FAULT_BLOCK_SIZE)
    if (getBlockSize() != blockAtOpen) out[start + count] = 0.0f;  // trusts the size seen at open
#endif
  }

#if defined(FAULT_ROUTE_SLOTS)
  // Reserves slots for the announced count, capped, then stores every item
  // it finds, trusting the reservation: the cap is not applied to the items.
  void readRoutes(const char* t) {
    long announced = 0;
    if (std::sscanf(t, "R(%*d,%*d,%ld)", &announced) != 1 || announced <= 0) return;
    delete[] slots;
    slots = new (std::nothrow) float[static_cast<size_t>(std::min(announced, 4096L))];
    if (slots == nullptr) return;
    long stored = 0;
    for (const char* c = std::strchr(t, ')'); c != nullptr && stored < announced;
         c = std::strchr(c + 1, '('))
      if (c[0] == '(') slots[stored++] = 1.0f;
  }
  float* slots = nullptr;
#endif
  float* in = nullptr;
  int16_t mode = 0;
  int16_t secondMode = 0;
  const char* text = nullptr;
  float* out = nullptr;
  int32_t blockAtOpen = 0;
  float memory = 0.0f;
  float tempoLevel = 12.0f;
  volatile float slowSink = 0.0f;
  float* scratch = nullptr;
#if defined(FAULT_GROWS)
  std::vector<float> history;
#endif

  ~FaultyModule() override {
    delete[] scratch;
#if defined(FAULT_ROUTE_SLOTS)
    delete[] slots;
#endif
  }

 private:
#if defined(FAULT_SRW) && defined(_WIN32)
  SRWLOCK srw = SRWLOCK_INIT;
#endif
#if defined(FAULT_WAIT) && defined(_WIN32)
  struct Event {
    HANDLE handle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ~Event() { CloseHandle(handle); }
  } signalled;
#endif
#if defined(FAULT_LOCK) && defined(_WIN32)
  struct Section : CRITICAL_SECTION {
    Section() { InitializeCriticalSection(this); }
    ~Section() { DeleteCriticalSection(this); }
  } section;
#endif
};

class FaultyPanel : public GuiModule {
 public:
  using GuiModule::GuiModule;

  void paint(void* dc, PanelSize* size) override {
#if defined(FAULT_PAINT)
    volatile int cells = 100 / size->width;  // no thought given to an empty panel
    (void)cells;
#endif
    HBRUSH brush = CreateSolidBrush(0x00336699);
    RECT r{0, 0, size->width, size->height};
    FillRect(static_cast<HDC>(dc), &r, brush);
#if !defined(FAULT_GDI_LEAK)
    DeleteObject(brush);
#endif
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00FFFFFF);
    HGDIOBJ old = SelectObject(static_cast<HDC>(dc), pen);
    MoveToEx(static_cast<HDC>(dc), 0, 0, nullptr);
    LineTo(static_cast<HDC>(dc), size->width, size->height);
#if defined(FAULT_GDI_SELECTED)
    DeleteObject(pen);  // still selected: GDI keeps it
    SelectObject(static_cast<HDC>(dc), old);
#else
    SelectObject(static_cast<HDC>(dc), old);
    DeleteObject(pen);
#endif
  }

  void onMouseDown(PanelSize* size, int32_t, PanelPoint) override { captureMouse(size); }
  void onMouseUp(PanelSize* size, int32_t, PanelPoint) override {
#if !defined(FAULT_CAPTURE)
    releaseMouse(size);
#endif
    (void)size;
  }

  void onPinChanged(GuiPin* p) override {
#if defined(FAULT_NULL_TEXT)
    // Copies the text without asking whether the host gave one.
    const char* t = reinterpret_cast<const char*>(callHost(GH_GET_TEXT, p->index));
    lastLength = std::strlen(t);
#endif
    (void)p;
  }

  void onAudioMessage(int32_t, int32_t size, void*) override {
#if defined(FAULT_MESSAGE)
    if (size == 0) std::abort();  // every message has a byte, it thought
#endif
    (void)size;
  }

  size_t lastLength = 0;
};

#if defined(FAULT_POOL)
int liveInstances = 0;
class PooledModule : public FaultyModule {
 public:
  PooledModule(HostCallback h, void* d) : FaultyModule(h, d) { ++liveInstances; }
  ~PooledModule() override { --liveInstances; }
};
#endif

}  // namespace

#if defined(FAULT_THIRD_EXPORT)
#if defined(_WIN32)
extern "C" __declspec(dllexport) int faultyExtraExport() { return 3; }
#else
extern "C" __attribute__((visibility("default"))) int faultyExtraExport() { return 3; }
#endif
#endif

const ModuleIdentity moduleIdentity = ModuleIdentity()
#if defined(FAULT_IDENTITY)
                                          .name("")
#else
                                          .name("Faulty")
#endif
                                          .uniqueId("validator faulty module")
                                          .about("Faulty v1\nbuilt to fail the validator")
                                          .flags(MP_PANEL);

#if defined(FAULT_PIN_INDEX)
// Trusts the host to name only pins the table holds: no bound on the index.
void PLUG_CDECL uncheckedEvent(void* object, ModuleEvent* ev) {
  auto* module = static_cast<AudioModule*>(object);
  if (ev->kind != EV_PIN_STATUS) return;
  AudioPin& p = (&module->pin(0))[ev->target];
  p.status = ev->value;
  if (p.module != nullptr) p.module->onPinStatus(&p);
}
#endif

namespace {
AudioModule* makeAudioPart(HostCallback host, void* hostData) {
#if defined(FAULT_POOL)
  if (liveInstances >= 8) return nullptr;  // a fixed pool of eight
  return new (std::nothrow) PooledModule(host, hostData);
#else
  FaultyModule* module = new (std::nothrow) FaultyModule(host, hostData);
#if defined(FAULT_PIN_INDEX)
  if (module != nullptr) asAudioPlug(module->plug())->eventEntry = &uncheckedEvent;
#endif
  return module;
#endif
}

GuiModule* makePanelPart(HostCallback host, void* hostData) {
  return new (std::nothrow) FaultyPanel(host, hostData);
}
}  // namespace

const ModuleParts moduleParts = ModuleParts().audioPart(&makeAudioPart).panelPart(&makePanelPart);
