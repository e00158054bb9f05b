/*
 * Puts a guard between a host and a plug-in's entry points and records calls that break the
 * calling convention. makeGuard hands the host a copy of the module's plug whose entries are
 * guards, and gives the module hostGuard as its callback, so both directions pass through here. A
 * guard finds the Shadow for the plug or object it received, calls the module's own entry through
 * guarded(), and noteCall turns the before and after readings into fault texts. Everything hangs
 * off the global active, set by the GuardedLibrary constructor and cleared by its destructor; the
 * guards dereference it unchecked.
 */
#include "validate/guarded_library.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "framework/abi/audio_protocol.h"
#include "framework/abi/host_services.h"
#include "framework/abi/panel_protocol.h"
#include "validate/check.h"
#include "validate/hooks.h"
#include "validate/loaded_image.h"

namespace validate {
namespace {

// What one guarded call found.
struct CallState {
  uint32_t spBefore, spAfter;  // stack pointer at the call and right after it
  uint16_t cwBefore, cwAfter;  // x87 control word
  uint32_t mxcsrBefore, mxcsrAfter;
};

#if defined(__i386__)
// The assembly below addresses these fields by number (0, 4, 8, 10, 12, 16), so reordering or
// resizing them would make it store into the wrong ones.
static_assert(offsetof(CallState, cwBefore) == 8 && offsetof(CallState, mxcsrBefore) == 12);
// uint32_t validateCheckedCall(fn, args, count, state): pushes `count`
// argument words (the first lowest), with the stack 16-byte aligned at the
// call, calls fn, records the stack pointer and the control state before and
// after, and puts the caller's control state back.
extern "C" uint32_t validateCheckedCall(const void* fn, const uint32_t* args, uint32_t count,
                                        CallState* state) __asm__("validate_checked_call");
// The stack is aligned as if the arguments were already pushed. With 6 words (24 bytes) and esp at
// 0x1014: minus 24 is 0xFFC, rounded down 0xFF0, plus 24 is 0x1008, and six pushes end at 0xFF0, a
// multiple of 16. After the call, state is reloaded through ebp, and esp is rebuilt from ebp too,
// so a callee that left the stack pointer shifted does no harm to the return. Nothing after the
// call writes eax, which carries the result out.
__asm__(
    ".text\n"
    ".globl validate_checked_call\n"
    "validate_checked_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"  // args
    "  movl 16(%ebp), %ecx\n"  // count
    "  movl 20(%ebp), %ebx\n"  // state
    "  movl %ecx, %edx\n"
    "  shll $2, %edx\n"
    "  subl %edx, %esp\n"
    "  andl $-16, %esp\n"
    "  addl %edx, %esp\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 8(%ebp), %eax\n"
    "  fnstcw 8(%ebx)\n"
    "  stmxcsr 12(%ebx)\n"
    "  movl %esp, 0(%ebx)\n"
    "  call *%eax\n"
    "  movl 20(%ebp), %ebx\n"
    "  movl %esp, 4(%ebx)\n"
    "  fnstcw 10(%ebx)\n"
    "  stmxcsr 16(%ebx)\n"
    "  fldcw 8(%ebx)\n"
    "  ldmxcsr 12(%ebx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

// Turns one argument into the 32-bit word cdecl pushes for it. A float goes by its bits: 1.0f must
// become 0x3F800000, where a plain cast would give 1.
template <class T>
uint32_t word(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  } else {
    return static_cast<uint32_t>(v);
  }
}
#endif

#if defined(__x86_64__)
void readControl(uint16_t& cw, uint32_t& mxcsr) {
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
}
void writeControl(uint16_t cw, uint32_t mxcsr) {
  __asm__ volatile("fldcw %0" : : "m"(cw));
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}
#elif !defined(__i386__)
// With no such registers to read, before and after are both zero, so noteCall sees no change.
void readControl(uint16_t& cw, uint32_t& mxcsr) { cw = 0, mxcsr = 0; }
void writeControl(uint16_t, uint32_t) {}
#endif

// MXCSR bits 0-5 are exception flags that arithmetic sets; the rest control.
constexpr uint32_t kMxcsrControl = ~0x3Fu;

// One module instance as both sides see it. The host holds the address of the plug inside this
// object, so a Shadow must stay where it was allocated for as long as the host uses that plug.
struct Shadow {
  bool audio = true;
  AudioPlug audioPlug{};
  PanelPlug panelPlug{};
  ModulePlug* real = nullptr;
  void* object = nullptr;
  HostCallback host = nullptr;
  ProcessEntry process = nullptr;  // the module's process function as the host last read it
  ModulePlug* plug() { return audio ? asModulePlug(&audioPlug) : asModulePlug(&panelPlug); }
};

struct State {
  GetModulePropertiesEntry properties = nullptr;
  MakeModuleEntry make = nullptr;
  std::vector<std::unique_ptr<Shadow>> shadows;
  HostCallback pendingHost = nullptr;  // for host calls made inside makeModule
  std::vector<std::string> faults;
  long calls = 0;
  bool watch = false;
  // The longest text, with two eleven-character numbers, is 33 characters, so it fits.
  char current[64] = "";
};
// The guards are plain C functions with no context argument, so they reach their state through
// this global; that is why one library at a time is allowed.
State* active = nullptr;

const char* audioOpcodeName(int32_t op) {
  switch (op) {
    case AM_OPEN: return "AM_OPEN";
    case AM_CLOSE: return "AM_CLOSE";
    case AM_SET_SAMPLE_RATE: return "AM_SET_SAMPLE_RATE";
    case AM_SET_BLOCK_SIZE: return "AM_SET_BLOCK_SIZE";
    case AM_DESCRIBE_PIN: return "AM_DESCRIBE_PIN";
    case AM_NOTIFY: return "AM_NOTIFY";
    case AM_REQUEST: return "AM_REQUEST";
    case AM_GET_PROCESS_RECORD: return "AM_GET_PROCESS_RECORD";
    default: return nullptr;
  }
}

// Indexed by opcode, so the order here must follow the values of the GM_ constants.
const char* panelOpcodeName(int32_t op) {
  static const char* const names[] = {"GM_OPEN",          "GM_CLOSE",      "GM_PAINT",
                                      "GM_MOUSE_DOWN",    "GM_MOUSE_UP",   "GM_MOUSE_MOVE",
                                      "GM_AUDIO_MESSAGE", "GM_PIN_CHANGED"};
  return op >= 0 && op < 8 ? names[op] : nullptr;
}

// Gives texts such as "dispatch(AM_OPEN)"; an opcode without a name appears as its number. A
// process call uses the text processGuard has already written, since detail holds just the start.
std::string describe(const char* what, int32_t detail) {
  const char* name = nullptr;
  if (std::strcmp(what, "dispatch") == 0) name = audioOpcodeName(detail);
  if (std::strcmp(what, "panel dispatch") == 0) name = panelOpcodeName(detail);
  if (std::strcmp(what, "process") == 0 && active) return active->current;
  return std::string(what) + "(" + (name ? name : std::to_string(detail)) + ")";
}

// Runs after the hooks are disarmed and the control state is put back, so the strings built here
// are not charged to the module.
void noteCall(const char* what, int32_t detail, const CallState& st) {
  State& s = *active;
  ++s.calls;
  auto fault = [&](const std::string& text) {
    // A module that fails on every block would otherwise grow this list without end.
    if (s.faults.size() < 20) s.faults.push_back(describe(what, detail) + " " + text);
  };
  if (st.cwBefore != st.cwAfter)
    fault("changed the x87 control word from " + hex(st.cwBefore, 4) + " to " + hex(st.cwAfter, 4));
  // XOR leaves the bits that differ, and the mask drops the flags: 0x1F80 to 0x1FA0 differs in bit
  // 5 and passes, 0x1F80 to 0x9F80 differs in bit 15 and is a fault.
  if (((st.mxcsrBefore ^ st.mxcsrAfter) & kMxcsrControl) != 0)
    fault("changed the MXCSR control bits from " + hex(st.mxcsrBefore & kMxcsrControl & 0xFFFF, 4) +
          " to " + hex(st.mxcsrAfter & kMxcsrControl & 0xFFFF, 4));
  // The difference is read as signed: a callee that wrongly removes its own three argument words
  // shows up as 12.
  if (st.spBefore != st.spAfter)
    fault("returned with the stack pointer moved by " +
          std::to_string(static_cast<int32_t>(st.spAfter - st.spBefore)) +
          " bytes (the caller removes the arguments)");
}

// Calls fn(args...) into the plug-in, guarded; `arm` arms the hooks for
// exactly the call.
template <class R, class... P, class... A>
R guarded(const char* what, int32_t detail, bool arm, R(PLUG_CDECL* fn)(P...), A... args) {
  static_assert(sizeof...(P) == sizeof...(A), "one argument per parameter");
  CallState st{};
#if defined(__i386__)
  // Each argument first takes the declared parameter type, then becomes a word. The extra element
  // keeps the array from having size zero when there are no arguments.
  const uint32_t words[sizeof...(A) + 1] = {word(static_cast<P>(args))...};
  if (arm) hooks::setArmed(true);
  const uint32_t result =
      validateCheckedCall(reinterpret_cast<const void*>(fn), words, sizeof...(A), &st);
  hooks::setArmed(false);
  noteCall(what, detail, st);
  if constexpr (std::is_pointer_v<R>) return reinterpret_cast<R>(static_cast<uintptr_t>(result));
  else if constexpr (!std::is_void_v<R>) return static_cast<R>(static_cast<int32_t>(result));
#else
  readControl(st.cwBefore, st.mxcsrBefore);
  // A void result cannot be kept in a variable while the state is read back, hence the separate
  // branch.
  if constexpr (std::is_void_v<R>) {
    if (arm) hooks::setArmed(true);
    fn(static_cast<P>(args)...);
    hooks::setArmed(false);
    readControl(st.cwAfter, st.mxcsrAfter);
    writeControl(st.cwBefore, st.mxcsrBefore);
    noteCall(what, detail, st);
  } else {
    if (arm) hooks::setArmed(true);
    R result = fn(static_cast<P>(args)...);
    hooks::setArmed(false);
    readControl(st.cwAfter, st.mxcsrAfter);
    writeControl(st.cwBefore, st.mxcsrBefore);
    noteCall(what, detail, st);
    return result;
  }
#endif
}

Shadow* byShadow(ModulePlug* plug) {
  for (auto& s : active->shadows)
    if (s->plug() == plug) return s.get();
  return nullptr;
}
// Finds nothing while makeModule is still running, because the Shadow is registered after it
// returns.
Shadow* byReal(ModulePlug* plug) {
  for (auto& s : active->shadows)
    if (s->real == plug) return s.get();
  return nullptr;
}
// Process and event entries receive the module's object rather than a plug, so they are looked up
// by it.
Shadow* byObject(void* object) {
  for (auto& s : active->shadows)
    if (s->audio && s->object == object) return s.get();
  return nullptr;
}
// Erasing destroys the Shadow and the plug inside it, so the caller must not touch either
// afterwards.
void forget(Shadow* gone) {
  auto& v = active->shadows;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->get() == gone) {
      v.erase(it);
      return;
    }
}

intptr_t PLUG_CDECL hostGuard(ModulePlug* plug, int32_t opcode, int32_t index, int32_t value,
                              void* ptr, float opt) {
  Shadow* sh = byReal(plug);
  const HostCallback host = sh ? sh->host : active->pendingHost;
  // The earlier setting is restored rather than switched on, since modules also call the host
  // outside watched process calls.
  const bool wasArmed = hooks::armed();
  hooks::setArmed(false);  // the host's own work is not the module's
  // The host knows the plugs it was given, which are ours; an unknown plug
  // goes on as it came (the host answers it with 0).
  const intptr_t answer = host ? host(sh ? sh->plug() : plug, opcode, index, value, ptr, opt) : 0;
  // The host's copy keeps pointing at processGuard; the new function the module put in its own
  // plug is picked up here.
  if (sh && sh->audio && opcode == AH_PROCESS_CHANGED) sh->process = asAudioPlug(plug)->process;
  hooks::setArmed(wasArmed);
  return answer;
}

intptr_t PLUG_CDECL audioDispatchGuard(ModulePlug* plug, int32_t opcode, intptr_t index,
                                       int32_t value, void* ptr, float opt) {
  Shadow* sh = byShadow(plug);
  if (sh == nullptr) return 0;
  const intptr_t r = guarded("dispatch", opcode, false, asAudioPlug(sh->real)->dispatch, sh->real,
                             opcode, index, value, ptr, opt);
  // The Shadow is dropped after the call, so host calls the module makes while closing are still
  // matched to it.
  if (opcode == AM_CLOSE) forget(sh);
  else if (opcode == AM_OPEN) sh->process = asAudioPlug(sh->real)->process;  // as the host reads it
  return r;
}

intptr_t PLUG_CDECL panelDispatchGuard(ModulePlug* plug, int32_t opcode, intptr_t index,
                                       int32_t value, void* ptr, float opt) {
  Shadow* sh = byShadow(plug);
  if (sh == nullptr) return 0;
  const intptr_t r = guarded("panel dispatch", opcode, false, asPanelPlug(sh->real)->dispatch,
                             sh->real, opcode, index, value, ptr, opt);
  if (opcode == GM_CLOSE) forget(sh);
  return r;
}

// Cleared before a watched call: on Windows the stack is scanned for return
// addresses, and words an earlier call left below the host's frame would
// read as callers of this one.
__attribute__((noinline)) void clearStackBelow() {
  char area[16384];
  std::memset(area, 0, sizeof area);
  // Tells the compiler the array is read, so it cannot drop the memset as a dead store.
  __asm__ volatile("" : : "r"(area) : "memory");
}

void PLUG_CDECL processGuard(void* object, int32_t start, int32_t count) {
  Shadow* sh = byObject(object);
  if (sh == nullptr || sh->process == nullptr) return;
  std::snprintf(active->current, sizeof active->current, "process(%d, %d)", static_cast<int>(start),
                static_cast<int>(count));
  hooks::setEntry(reinterpret_cast<const void*>(sh->process), __builtin_frame_address(0));
  // Comes after snprintf and setEntry, which use the same stretch of stack themselves.
  if (active->watch) clearStackBelow();
  guarded("process", start, active->watch, sh->process, object, start, count);
}

void PLUG_CDECL eventGuard(void* object, ModuleEvent* ev) {
  Shadow* sh = byObject(object);
  if (sh == nullptr) return;
  guarded("event", ev ? ev->kind : -1, false, asAudioPlug(sh->real)->eventEntry, object, ev);
}

int32_t PLUG_CDECL propertiesGuard(int32_t index, ModuleProperties* props) {
  return guarded("getModuleProperties", index, false, active->properties, index, props);
}

ModulePlug* PLUG_CDECL makeGuard(int32_t index, int32_t type, HostCallback host, void* hostData) {
  State& s = *active;
  s.pendingHost = host;
  ModulePlug* real = guarded("makeModule", type, false, s.make, index, type,
                             host ? &hostGuard : HostCallback(nullptr), hostData);
  s.pendingHost = nullptr;
  // A null plug or one of another type goes to the host as it is, with no Shadow.
  if (real == nullptr || (type != MODULE_TYPE_AUDIO && type != MODULE_TYPE_PANEL)) return real;
  auto sh = std::make_unique<Shadow>();
  sh->real = real;
  sh->host = host;
  sh->audio = type == MODULE_TYPE_AUDIO;
  if (sh->audio) {
    // The whole plug is copied first so the host finds the module's data fields in it; then the
    // entries are replaced. The originals must be saved before that.
    sh->audioPlug = *asAudioPlug(real);
    sh->object = sh->audioPlug.object;
    sh->process = sh->audioPlug.process;
    sh->audioPlug.dispatch = &audioDispatchGuard;
    sh->audioPlug.process = &processGuard;
    sh->audioPlug.eventEntry = &eventGuard;
  } else {
    sh->panelPlug = *asPanelPlug(real);
    sh->object = sh->panelPlug.object;
    sh->panelPlug.dispatch = &panelDispatchGuard;
  }
  s.shadows.push_back(std::move(sh));
  // Growth of the vector moves the pointers, not the Shadows, so this address stays good.
  return s.shadows.back()->plug();
}

}  // namespace

GuardedLibrary::GuardedLibrary(const host::PluginLibrary& real, const std::string& path) {
  if (active != nullptr) throw std::logic_error("one guarded library at a time");
  auto state = std::make_unique<State>();
  state->properties =
      reinterpret_cast<GetModulePropertiesEntry>(loadedExport(path, "getModuleProperties"));
  state->make = reinterpret_cast<MakeModuleEntry>(loadedExport(path, "makeModule"));
  // Checked before active is set, so a failure here leaves room for another attempt.
  if (state->properties == nullptr || state->make == nullptr)
    throw std::runtime_error("cannot find the exports of the loaded " + path);
  active = state.release();
  wrapped_ = host::PluginLibrary::linked(&propertiesGuard, &makeGuard, path);
  wrapped_->setStartValues(real.startValues());  // its instances start where the run's do
}

GuardedLibrary::~GuardedLibrary() {
  // The wrapped library goes first, while active still exists for any guard it may call.
  wrapped_.reset();
  delete active;
  active = nullptr;
}

const std::vector<std::string>& GuardedLibrary::callFaults() const { return active->faults; }
long GuardedLibrary::guardedCalls() const { return active->calls; }
void GuardedLibrary::watchProcessCalls(bool on) { active->watch = on; }
// The text is not cleared when a call returns, so between calls it names the last one.
const char* GuardedLibrary::currentCall() { return active ? active->current : ""; }

bool checksStackPointer() {
#if defined(__i386__)
  // Only the i386 thunk records the stack pointer; in other builds both fields stay zero and
  // compare equal.
  return true;
#else
  return false;
#endif
}

bool checksControlState() {
#if defined(__i386__) || defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

}  // namespace validate
