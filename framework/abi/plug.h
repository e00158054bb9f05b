// The plug-in boundary: calling convention, module identity record and the
// per-instance plug. Everything here is a plain C record whose layout is fixed
// to the 32-bit word in the 32-bit build; on 64-bit builds only the words that
// hold pointers or code addresses widen.
#pragma once

#include <cstddef>
#include <cstdint>

// The one place that fixes the calling convention of every entry point.
#if defined(_WIN32) && defined(__i386__)
#define PLUG_CDECL __attribute__((cdecl))
#else
#define PLUG_CDECL
#endif

#if defined(__i386__)
#define PLUG_ABI_32 1
#else
#define PLUG_ABI_32 0
#endif

extern "C" {

// Names an instance in every call. Its words are either the audio form
// (AudioPlug) or the panel form (PanelPlug); whoever made the instance knows
// which one it asked for.
struct ModulePlug;

// The host's service entry [called by modules, from any of their entries].
typedef intptr_t(PLUG_CDECL* HostCallback)(ModulePlug* plug, int32_t opcode, int32_t index,
                                           int32_t value, void* ptr, float opt);

// Dispatcher entry of either plug form [called by the host]. `index` carries
// a device-context handle for paint requests, so it is pointer-sized.
typedef intptr_t(PLUG_CDECL* DispatchEntry)(ModulePlug* plug, int32_t opcode, intptr_t index,
                                            int32_t value, void* ptr, float opt);

// Process function [called by the host with the plug's `object` word].
typedef void(PLUG_CDECL* ProcessEntry)(void* module, int32_t start, int32_t count);

struct ModuleEvent;
// Event entry [called by the host with the plug's `object` word].
typedef void(PLUG_CDECL* EventEntry)(void* module, ModuleEvent* ev);

// Filled by getModuleProperties; owned by the host.
struct ModuleProperties {
  const char* name;      // shown to the user
  const char* uniqueId;  // unique among all modules the host knows
  const char* about;     // lines separated by "\n"; the first is name and version
  int32_t unused3;       // never written by any module
  int32_t flags;         // MP_ bits
  int32_t sdkVersion;    // framework version: 2120, 2170 or 2230
};

enum : int32_t {
  MP_FLAG_80 = 0x80,  // set by the matrix editor only; the host interprets it
  MP_PANEL = 0x100,   // the library can make a panel module (type 2)
};

enum : int32_t { MODULE_TYPE_AUDIO = 1, MODULE_TYPE_PANEL = 2 };

// Audio form of the plug (module type 1): twelve words.
struct AudioPlug {
  uint32_t tag;            // no agreed value; nothing reads it
  int32_t plugVersion;     // 1
  void* hostData;          // makeModule's fourth argument, never read by the module
  void* object;            // the AudioModule instance
  intptr_t reserved4;      // 0
  DispatchEntry dispatch;  // audio dispatcher [host -> module]
  ProcessEntry process;    // current process function, kept current by the module
  EventEntry eventEntry;   // event delivery [host -> module]
  intptr_t reserved8[4];   // 0
};

// Panel form of the plug (module type 2): ten words.
struct PanelPlug {
  uint32_t magic;          // PANEL_PLUG_MAGIC
  int32_t plugVersion;     // 1
  DispatchEntry dispatch;  // panel dispatcher [host -> module]
  void* hostData;          // makeModule's fourth argument, never read by the module
  void* object;            // the GuiModule instance
  intptr_t reserved5[5];   // 0
};

// "ZKWB" read from the most significant byte down.
constexpr uint32_t PANEL_PLUG_MAGIC = 0x5A4B5742u;

// The two exports, by these undecorated names.
typedef int32_t(PLUG_CDECL* GetModulePropertiesEntry)(int32_t index, ModuleProperties* props);
typedef ModulePlug*(PLUG_CDECL* MakeModuleEntry)(int32_t index, int32_t type, HostCallback host,
                                                 void* hostData);

}  // extern "C"

inline ModulePlug* asModulePlug(AudioPlug* p) { return reinterpret_cast<ModulePlug*>(p); }
inline ModulePlug* asModulePlug(PanelPlug* p) { return reinterpret_cast<ModulePlug*>(p); }
inline AudioPlug* asAudioPlug(ModulePlug* p) { return reinterpret_cast<AudioPlug*>(p); }
inline PanelPlug* asPanelPlug(ModulePlug* p) { return reinterpret_cast<PanelPlug*>(p); }

#if PLUG_ABI_32
static_assert(sizeof(ModuleProperties) == 24, "six words");
static_assert(offsetof(ModuleProperties, uniqueId) == 4 && offsetof(ModuleProperties, about) == 8);
static_assert(offsetof(ModuleProperties, unused3) == 12);
static_assert(offsetof(ModuleProperties, flags) == 16 &&
              offsetof(ModuleProperties, sdkVersion) == 20);
static_assert(sizeof(AudioPlug) == 48, "twelve words");
static_assert(offsetof(AudioPlug, hostData) == 8 && offsetof(AudioPlug, object) == 12);
static_assert(offsetof(AudioPlug, dispatch) == 20 && offsetof(AudioPlug, process) == 24);
static_assert(offsetof(AudioPlug, plugVersion) == 4 && offsetof(AudioPlug, reserved4) == 16);
static_assert(offsetof(AudioPlug, eventEntry) == 28 && offsetof(AudioPlug, reserved8) == 32);
static_assert(sizeof(PanelPlug) == 40, "ten words");
static_assert(offsetof(PanelPlug, dispatch) == 8 && offsetof(PanelPlug, hostData) == 12);
static_assert(offsetof(PanelPlug, plugVersion) == 4);
static_assert(offsetof(PanelPlug, object) == 16 && offsetof(PanelPlug, reserved5) == 20);
#endif
