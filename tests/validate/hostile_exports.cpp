// Exports that break the C boundary itself, one fault per build (EXPORT_...
// below, set by CMakeLists.txt): a crash at once in getModuleProperties, a
// plug no host can read, C++ exceptions out of both exports, a makeModule
// that never returns. Everything else answers as a module without pins.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "framework/abi/audio_protocol.h"
#include "framework/abi/plug.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

intptr_t PLUG_CDECL dispatch(ModulePlug* plug, int32_t opcode, intptr_t, int32_t, void*, float) {
  if (opcode == AM_CLOSE) delete asAudioPlug(plug);
  return opcode == AM_CLOSE ? 1 : 0;
}
void PLUG_CDECL process(void*, int32_t, int32_t) {}
void PLUG_CDECL event(void*, ModuleEvent*) {}
int marker = 0;

}  // namespace

EXPORT int32_t PLUG_CDECL getModuleProperties(int32_t index, ModuleProperties* props) {
#if defined(EXPORT_CRASH_AT_ENTRY)
  *static_cast<volatile int32_t*>(nullptr) = index;
#endif
#if defined(EXPORT_THROWS_PROPERTIES)
  if (index == 1) throw std::runtime_error("index 1 is not mine");
#endif
  if (props == nullptr) return 0;
  props->sdkVersion = 2230;
  if (index != 0) return 0;
  props->name = "Hostile";
  props->uniqueId = "validator hostile exports";
  props->about = "Hostile v1\nbreaks the C boundary";
  props->flags = 0;
  return 1;
}

EXPORT ModulePlug* PLUG_CDECL makeModule(int32_t index, int32_t type, HostCallback,
                                         void* hostData) {
  if (index != 0 || type != MODULE_TYPE_AUDIO) return nullptr;
#if defined(EXPORT_BAD_PLUG)
  return reinterpret_cast<ModulePlug*>(uintptr_t{0xDEADBEEF});
#endif
#if defined(EXPORT_THROWS_MAKE)
  throw std::runtime_error("no instance today");
#endif
#if defined(EXPORT_HANGS_MAKE)
  for (volatile int spin = 0;; spin = spin + 1) {
  }
#endif
  auto* plug = new AudioPlug{};
  plug->plugVersion = 1;
  plug->hostData = hostData;
  plug->object = &marker;
  plug->dispatch = &dispatch;
  plug->process = &process;
  plug->eventEntry = &event;
  return asModulePlug(plug);
}
