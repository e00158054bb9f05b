// Windows watching: the loaded DLL's import address table is pointed at the
// functions below for its heap, synchronisation, sleep and GDI imports. Each
// forwards to the function the table held and, while armed, records what was
// called with the return addresses into the DLL that led there.
#include "validate/hooks.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstring>

#include "validate/binary_image.h"

namespace validate::hooks {
namespace {
// Gates record() alone. The heap, GDI and selection counts below change whether armed or not,
// because something made while unarmed may be freed while armed.
bool armedFlag = false;
uintptr_t currentEntry = 0;
uintptr_t hostFrame = 0;  // the scan for return addresses ends here
// Raised while record() works, so that a hooked call made underneath it adds no event of its own.
int inside = 0;
int count = 0;
Event events[kMaxEvents];
long live = 0;
long gdiLive = 0;
bool installed = false;
uintptr_t codeLow = 0, codeHigh = 0;  // the DLL's .text

// The 8 bytes kept free at the low end are for followsCall(), which reads up to 6 bytes before the
// address. Without them, a stack word equal to codeLow would make it read in front of the section.
bool readable(uintptr_t a) { return a >= codeLow + 8 && a < codeHigh; }

// The code section of a loaded image.
void codeRange(HMODULE module, uintptr_t& low, uintptr_t& high) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++section) {
    // A section name fills 8 bytes and has no terminator when it uses all of them, so the
    // comparison is bounded at 8. If no section matches, low and high stay as the caller set them.
    if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".text", 8) == 0) {
      low = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
      high = low + section->Misc.VirtualSize;
    }
  }
}

// A return address is one that follows a call instruction.
bool followsCall(uintptr_t a) {
  // In the FF forms the middle three bits of the next byte must be 2, which is what the mask 0x38
  // and the value 0x10 test. For example, FF D0 (call eax) gives D0 & 38 = 10 and passes, while FF
  // E0 (jmp eax) gives 20 and does not.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  if (p[-5] == 0xE8) return true;                            // call rel32
  if (p[-6] == 0xFF && (p[-5] & 0x38) == 0x10) return true;  // call [disp32] / [reg+disp32]
  if (p[-3] == 0xFF && (p[-2] & 0x38) == 0x10) return true;  // call [reg+disp8]
  if (p[-2] == 0xFF && (p[-1] & 0x38) == 0x10) return true;  // call reg / [reg]
  return false;
}

// The hook's caller, then the return addresses into the DLL found on the
// stack above: without frame pointers the stack is scanned, not walked.
void record(const char* function, size_t size, void* caller, void* frame) {
  // Both conditions leave before anything is counted, so eventCount() tells only of calls made
  // while armed and not of those made by the recording itself.
  if (!armedFlag || inside > 0) return;
  ++inside;
  if (count < kMaxEvents) {
    Event& e = events[count];
    e.function = function;
    e.size = size;
    e.entry = currentEntry;
    e.frameCount = 0;
    // The caller is stored without the tests used below. It also guarantees that frames[frameCount
    // - 1] exists when the scan compares against it.
    e.frames[e.frameCount++] = reinterpret_cast<uintptr_t>(caller);
    // The committed stack runs from here up to the thread's stack base.
    MEMORY_BASIC_INFORMATION region{};
    // If the query fails, region stays zero and top is null, so the loop does not run and the
    // event keeps just its caller.
    VirtualQuery(frame, &region, sizeof region);
    const uintptr_t* top = reinterpret_cast<const uintptr_t*>(
        static_cast<const char*>(region.BaseAddress) + region.RegionSize);
    // Three limits hold at once: the end of the committed region, 1024 words, and the 12 entries
    // of Event::frames. The word limit keeps the cost of an event bounded on a deep stack that
    // holds few addresses of the DLL.
    for (const uintptr_t* p = static_cast<const uintptr_t*>(frame);
         p + 1 < top && p < static_cast<const uintptr_t*>(frame) + 1024 && e.frameCount < 12; ++p) {
      const uintptr_t w = *p;
      // Above the host's frame the stack is the host's.
      if (hostFrame != 0 && reinterpret_cast<uintptr_t>(p) >= hostFrame) break;
      // The range test must come first, since followsCall() reads memory at the address. The last
      // comparison drops a repeat of the newest entry: for an import hook the scan starts at its
      // own frame, where the return address already stored as frames[0] soon turns up again.
      if (readable(w) && followsCall(w) && w != e.frames[e.frameCount - 1])
        e.frames[e.frameCount++] = w;
    }
  }
  // Counted even when the 32 slots are full: after 40 calls count is 40, and the slots hold the
  // first 32.
  ++count;
  --inside;
}

// A macro and not a function, because both builtins must be evaluated in the hook itself. Inside a
// helper they would give the helper's caller and frame instead of the DLL's.
#define WHERE __builtin_return_address(0), __builtin_frame_address(0)

// Heap.
void* original_malloc;
void* original_calloc;
void* original_realloc;
void* original_free;
void* original__strdup;
// Each hook must match the calling convention and parameters of the function it replaces, as the
// DLL calls it through the same table slot. The original pointer is null until patchImports()
// fills it, which happens before the slot leads here.
void* __cdecl hook_malloc(size_t n) {
  record("malloc", n, WHERE);
  void* p = reinterpret_cast<void*(__cdecl*)(size_t)>(original_malloc)(n);
  if (p) ++live;
  return p;
}
void* __cdecl hook_calloc(size_t a, size_t b) {
  record("calloc", a * b, WHERE);
  void* p = reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(original_calloc)(a, b);
  if (p) ++live;
  return p;
}
void* __cdecl hook_realloc(void* old, size_t n) {
  record("realloc", n, WHERE);
  void* p = reinterpret_cast<void*(__cdecl*)(void*, size_t)>(original_realloc)(old, n);
  // Only two cases change the number of blocks: a null old pointer makes realloc act as malloc,
  // and a size of 0 makes it free the block. Growing, shrinking or moving a block leaves one
  // block, and so does a failed call, which keeps the old one.
  if (!old && p) ++live;
  else if (old && n == 0) --live;
  return p;
}
void __cdecl hook_free(void* p) {
  // free(nullptr) does nothing, so it is neither recorded nor taken off the live count.
  if (p) {
    record("free", 0, WHERE);
    --live;
  }
  reinterpret_cast<void(__cdecl*)(void*)>(original_free)(p);
}
char* __cdecl hook__strdup(const char* s) {
  record("_strdup", 0, WHERE);
  char* p = reinterpret_cast<char*(__cdecl*)(const char*)>(original__strdup)(s);
  if (p) ++live;
  return p;
}

void* original_HeapAlloc;
void* original_HeapReAlloc;
void* original_HeapFree;
void* original_LocalAlloc;
void* original_GlobalAlloc;
void* original_VirtualAlloc;
LPVOID WINAPI hook_HeapAlloc(HANDLE h, DWORD f, SIZE_T n) {
  record("HeapAlloc", n, WHERE);
  LPVOID p = reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>(original_HeapAlloc)(h, f, n);
  if (p) ++live;
  return p;
}
// Resizing needs an existing block and leaves one behind, so the live count is not touched,
// whether the call succeeds or fails.
LPVOID WINAPI hook_HeapReAlloc(HANDLE h, DWORD f, LPVOID old, SIZE_T n) {
  record("HeapReAlloc", n, WHERE);
  return reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T)>(original_HeapReAlloc)(
      h, f, old, n);
}
BOOL WINAPI hook_HeapFree(HANDLE h, DWORD f, LPVOID p) {
  record("HeapFree", 0, WHERE);
  const BOOL ok =
      reinterpret_cast<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>(original_HeapFree)(h, f, p);
  // A failed call leaves the block allocated, and a null pointer released nothing, so neither
  // lowers the count.
  if (ok && p) --live;
  return ok;
}
// This hook and the next two record the request but do not add to live. The matching release
// functions are not redirected, so a count raised here could never come down again.
HLOCAL WINAPI hook_LocalAlloc(UINT f, SIZE_T n) {
  record("LocalAlloc", n, WHERE);
  return reinterpret_cast<HLOCAL(WINAPI*)(UINT, SIZE_T)>(original_LocalAlloc)(f, n);
}
HGLOBAL WINAPI hook_GlobalAlloc(UINT f, SIZE_T n) {
  record("GlobalAlloc", n, WHERE);
  return reinterpret_cast<HGLOBAL(WINAPI*)(UINT, SIZE_T)>(original_GlobalAlloc)(f, n);
}
LPVOID WINAPI hook_VirtualAlloc(LPVOID a, SIZE_T n, DWORD t, DWORD p) {
  record("VirtualAlloc", n, WHERE);
  return reinterpret_cast<LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD)>(original_VirtualAlloc)(
      a, n, t, p);
}

// Synchronisation and sleeping.
void* original_EnterCriticalSection;
void* original_TryEnterCriticalSection;
void* original_AcquireSRWLockExclusive;
void* original_AcquireSRWLockShared;
void* original_WaitForSingleObject;
void* original_WaitForSingleObjectEx;
void* original_WaitForMultipleObjects;
void* original_Sleep;
void* original_SleepEx;
void* original_TryAcquireSRWLockExclusive;
void* original_TryAcquireSRWLockShared;
void* original_SleepConditionVariableCS;
void* original_SleepConditionVariableSRW;
void* original_WaitForMultipleObjectsEx;
void* original_SignalObjectAndWait;
void* original_WaitOnAddress;
void* original_SwitchToThread;
void* original__Mtx_lock;
void* original__Mtx_trylock;
void* original__Mtx_timedlock;
void* original__Cnd_wait;
void* original__Cnd_timedwait;
void* original__Thrd_sleep;
void* original__Thrd_yield;
// The lock and wait hooks record before they forward, so the event is already stored if the call
// then blocks. Their size is 0, since that field has a meaning for allocations only.
void WINAPI hook_EnterCriticalSection(LPCRITICAL_SECTION c) {
  record("EnterCriticalSection", 0, WHERE);
  reinterpret_cast<void(WINAPI*)(LPCRITICAL_SECTION)>(original_EnterCriticalSection)(c);
}
// The attempt is recorded whatever its answer, so a try that fails to get the lock is an event as
// well.
BOOL WINAPI hook_TryEnterCriticalSection(LPCRITICAL_SECTION c) {
  record("TryEnterCriticalSection", 0, WHERE);
  return reinterpret_cast<BOOL(WINAPI*)(LPCRITICAL_SECTION)>(original_TryEnterCriticalSection)(c);
}
void WINAPI hook_AcquireSRWLockExclusive(PSRWLOCK l) {
  record("AcquireSRWLockExclusive", 0, WHERE);
  reinterpret_cast<void(WINAPI*)(PSRWLOCK)>(original_AcquireSRWLockExclusive)(l);
}
void WINAPI hook_AcquireSRWLockShared(PSRWLOCK l) {
  record("AcquireSRWLockShared", 0, WHERE);
  reinterpret_cast<void(WINAPI*)(PSRWLOCK)>(original_AcquireSRWLockShared)(l);
}
DWORD WINAPI hook_WaitForSingleObject(HANDLE h, DWORD ms) {
  record("WaitForSingleObject", 0, WHERE);
  return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD)>(original_WaitForSingleObject)(h, ms);
}
DWORD WINAPI hook_WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL a) {
  record("WaitForSingleObjectEx", 0, WHERE);
  return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD, BOOL)>(original_WaitForSingleObjectEx)(
      h, ms, a);
}
DWORD WINAPI hook_WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) {
  record("WaitForMultipleObjects", 0, WHERE);
  return reinterpret_cast<DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD)>(
      original_WaitForMultipleObjects)(n, hs, all, ms);
}
void WINAPI hook_Sleep(DWORD ms) {
  record("Sleep", 0, WHERE);
  reinterpret_cast<void(WINAPI*)(DWORD)>(original_Sleep)(ms);
}
DWORD WINAPI hook_SleepEx(DWORD ms, BOOL a) {
  record("SleepEx", 0, WHERE);
  return reinterpret_cast<DWORD(WINAPI*)(DWORD, BOOL)>(original_SleepEx)(ms, a);
}
BOOLEAN WINAPI hook_TryAcquireSRWLockExclusive(PSRWLOCK l) {
  record("TryAcquireSRWLockExclusive", 0, WHERE);
  return reinterpret_cast<BOOLEAN(WINAPI*)(PSRWLOCK)>(original_TryAcquireSRWLockExclusive)(l);
}
BOOLEAN WINAPI hook_TryAcquireSRWLockShared(PSRWLOCK l) {
  record("TryAcquireSRWLockShared", 0, WHERE);
  return reinterpret_cast<BOOLEAN(WINAPI*)(PSRWLOCK)>(original_TryAcquireSRWLockShared)(l);
}
BOOL WINAPI hook_SleepConditionVariableCS(PCONDITION_VARIABLE c, PCRITICAL_SECTION s, DWORD ms) {
  record("SleepConditionVariableCS", 0, WHERE);
  return reinterpret_cast<BOOL(WINAPI*)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD)>(
      original_SleepConditionVariableCS)(c, s, ms);
}
BOOL WINAPI hook_SleepConditionVariableSRW(PCONDITION_VARIABLE c, PSRWLOCK l, DWORD ms, ULONG f) {
  record("SleepConditionVariableSRW", 0, WHERE);
  return reinterpret_cast<BOOL(WINAPI*)(PCONDITION_VARIABLE, PSRWLOCK, DWORD, ULONG)>(
      original_SleepConditionVariableSRW)(c, l, ms, f);
}
DWORD WINAPI hook_WaitForMultipleObjectsEx(DWORD n, const HANDLE* hs, BOOL all, DWORD ms, BOOL a) {
  record("WaitForMultipleObjectsEx", 0, WHERE);
  return reinterpret_cast<DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD, BOOL)>(
      original_WaitForMultipleObjectsEx)(n, hs, all, ms, a);
}
DWORD WINAPI hook_SignalObjectAndWait(HANDLE s, HANDLE w, DWORD ms, BOOL a) {
  record("SignalObjectAndWait", 0, WHERE);
  return reinterpret_cast<DWORD(WINAPI*)(HANDLE, HANDLE, DWORD, BOOL)>(
      original_SignalObjectAndWait)(s, w, ms, a);
}
BOOL WINAPI hook_WaitOnAddress(volatile VOID* a, PVOID c, SIZE_T n, DWORD ms) {
  record("WaitOnAddress", 0, WHERE);
  return reinterpret_cast<BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD)>(
      original_WaitOnAddress)(a, c, n, ms);
}
BOOL WINAPI hook_SwitchToThread() {
  record("SwitchToThread", 0, WHERE);
  return reinterpret_cast<BOOL(WINAPI*)()>(original_SwitchToThread)();
}
// The C++ runtime of Microsoft's compiler (msvcp140.dll): its mutex,
// condition and sleep. Each takes at most three words; the rest pass through.
#define VALIDATE_RUNTIME_HOOK(name)                                                        \
  int __cdecl hook_##name(void* a, void* b, void* c) {                                     \
    record(#name, 0, WHERE);                                                               \
    return reinterpret_cast<int(__cdecl*)(void*, void*, void*)>(original_##name)(a, b, c); \
  }
// Under __cdecl the caller removes the arguments, so handing on three words does not unbalance the
// stack where the function takes fewer. The macro's argument also becomes the event's function
// name and picks the matching original pointer.
VALIDATE_RUNTIME_HOOK(_Mtx_lock)
VALIDATE_RUNTIME_HOOK(_Mtx_trylock)
VALIDATE_RUNTIME_HOOK(_Mtx_timedlock)
VALIDATE_RUNTIME_HOOK(_Cnd_wait)
VALIDATE_RUNTIME_HOOK(_Cnd_timedwait)
VALIDATE_RUNTIME_HOOK(_Thrd_sleep)
VALIDATE_RUNTIME_HOOK(_Thrd_yield)

// GDI objects, counted as the DLL makes and deletes them.
void* original_CreateSolidBrush;
void* original_CreatePen;
void* original_CreateFontIndirectA;
void* original_CreateBrushIndirect;
void* original_CreatePenIndirect;
void* original_CreateCompatibleBitmap;
void* original_CreateCompatibleDC;
void* original_CreateRectRgn;
void* original_DeleteObject;
void* original_DeleteDC;
void* original_SelectObject;
long deletedWhileSelected = 0;

// What the DLL selected into which device context, so that deleting an
// object still selected counts as no deletion: GDI keeps such an object
// (wine answers TRUE all the same), as the stand-in does.
struct Selection {
  HDC dc;
  DWORD kind;
  HGDIOBJ object;
};
Selection selections[64];
int selectionCount = 0;

// A device context holds one object of each kind, so the pair of context and kind is the key and a
// new selection replaces the old entry. Selecting pen B over pen A therefore makes A count as
// unselected. Once 64 pairs are held, further ones are not noted.
void noteSelected(HDC dc, DWORD kind, HGDIOBJ object) {
  for (int k = 0; k < selectionCount; ++k) {
    if (selections[k].dc == dc && selections[k].kind == kind) {
      selections[k].object = object;
      return;
    }
  }
  if (selectionCount < 64) selections[selectionCount++] = Selection{dc, kind, object};
}

// Searches every device context, because an object is kept alive by whichever one still holds it.
bool isSelected(HGDIOBJ object) {
  for (int k = 0; k < selectionCount; ++k)
    if (selections[k].object == object) return true;
  return false;
}
// The objects the DLL made and has not deleted, with their kind, for a
// report that names what was left behind.
struct Made {
  HGDIOBJ object;
  const char* kind;
};
Made madeObjects[256];
int madeCount = 0;

// The last entry moves into the gap, so the table stays dense but does not keep the order of
// creation. An object that is not in the table changes nothing.
void forget(HGDIOBJ o) {
  for (int k = 0; k < madeCount; ++k)
    if (madeObjects[k].object == o) {
      madeObjects[k] = madeObjects[--madeCount];
      return;
    }
}

// The create hooks below pass their result through here. A null handle is a failed creation and is
// not counted. Beyond 256 listed objects gdiLive still rises but the kind is not kept, so the sum
// of gdiLiveKinds() can be smaller than gdiLive. Nothing is recorded as an event.
template <class H>
H made(H h, const char* kind) {
  if (h) {
    ++gdiLive;
    if (madeCount < 256) madeObjects[madeCount++] = Made{h, kind};
  }
  return h;
}
HBRUSH WINAPI hook_CreateSolidBrush(COLORREF c) {
  return made(reinterpret_cast<HBRUSH(WINAPI*)(COLORREF)>(original_CreateSolidBrush)(c), "brush");
}
HPEN WINAPI hook_CreatePen(int s, int w, COLORREF c) {
  return made(reinterpret_cast<HPEN(WINAPI*)(int, int, COLORREF)>(original_CreatePen)(s, w, c),
              "pen");
}
HFONT WINAPI hook_CreateFontIndirectA(const LOGFONTA* f) {
  return made(reinterpret_cast<HFONT(WINAPI*)(const LOGFONTA*)>(original_CreateFontIndirectA)(f),
              "font");
}
HBRUSH WINAPI hook_CreateBrushIndirect(const LOGBRUSH* b) {
  return made(reinterpret_cast<HBRUSH(WINAPI*)(const LOGBRUSH*)>(original_CreateBrushIndirect)(b),
              "brush");
}
HPEN WINAPI hook_CreatePenIndirect(const LOGPEN* p) {
  return made(reinterpret_cast<HPEN(WINAPI*)(const LOGPEN*)>(original_CreatePenIndirect)(p), "pen");
}
HBITMAP WINAPI hook_CreateCompatibleBitmap(HDC dc, int w, int h) {
  return made(
      reinterpret_cast<HBITMAP(WINAPI*)(HDC, int, int)>(original_CreateCompatibleBitmap)(dc, w, h),
      "bitmap");
}
HDC WINAPI hook_CreateCompatibleDC(HDC dc) {
  return made(reinterpret_cast<HDC(WINAPI*)(HDC)>(original_CreateCompatibleDC)(dc),
              "device context");
}
HRGN WINAPI hook_CreateRectRgn(int a, int b, int c, int d) {
  return made(
      reinterpret_cast<HRGN(WINAPI*)(int, int, int, int)>(original_CreateRectRgn)(a, b, c, d),
      "region");
}
BOOL WINAPI hook_DeleteObject(HGDIOBJ o) {
  const bool selected = isSelected(o);
  const BOOL ok = reinterpret_cast<BOOL(WINAPI*)(HGDIOBJ)>(original_DeleteObject)(o);
  // An object still selected stays in gdiLive and in the table of made objects. For example, a
  // brush that is created, selected and deleted leaves gdiLive at 1 and raises
  // deletedWhileSelected to 1. If the previous brush is selected back first, the entry holds that
  // one, and the deletion brings gdiLive to 0.
  if (selected) {
    ++deletedWhileSelected;  // still alive, whatever the answer
  } else if (ok) {
    --gdiLive;
    forget(o);
  }
  return ok;
}
BOOL WINAPI hook_DeleteDC(HDC dc) {
  const BOOL ok = reinterpret_cast<BOOL(WINAPI*)(HDC)>(original_DeleteDC)(dc);
  // A failed call leaves the context and its selections as they were. In the loop below, k stays
  // put after a removal, because the entry moved in from the end has not been looked at yet.
  if (ok) {
    --gdiLive;
    forget(dc);
    // Its selections end with it.
    for (int k = 0; k < selectionCount;)
      if (selections[k].dc == dc) selections[k] = selections[--selectionCount];
      else ++k;
  }
  return ok;
}
HGDIOBJ WINAPI hook_SelectObject(HDC dc, HGDIOBJ o) {
  const HGDIOBJ previous =
      reinterpret_cast<HGDIOBJ(WINAPI*)(HDC, HGDIOBJ)>(original_SelectObject)(dc, o);
  // A region is copied into the clip region, not selected.
  const DWORD kind = GetObjectType(o);
  // A null or HGDI_ERROR answer means nothing was selected, so the old entry must stay. The kind
  // is tested too, since for a region the answer is a code for its shape and not a handle, and 0
  // means the handle is of no known type.
  if (previous != nullptr && previous != HGDI_ERROR && kind != 0 && kind != OBJ_REGION)
    noteSelected(dc, kind, o);
  return previous;
}

// One import to take over: a slot is matched by library and name, the function it held goes to
// *original, and hook takes its place.
struct Redirect {
  const char* dll;
  const char* name;
  void* hook;
  void** original;
};
#define REDIRECT(dll, name) \
  { dll, #name, reinterpret_cast<void*>(&hook_##name), &original_##name }
// A function can be added here once hook_ and original_ definitions with its exact name exist, as
// the macro builds both from it. Rows the DLL does not import are never matched, and their
// original pointer stays null.
const Redirect redirects[] = {
    REDIRECT("msvcrt.dll", malloc),
    REDIRECT("msvcrt.dll", calloc),
    REDIRECT("msvcrt.dll", realloc),
    REDIRECT("msvcrt.dll", free),
    REDIRECT("msvcrt.dll", _strdup),
    REDIRECT("kernel32.dll", HeapAlloc),
    REDIRECT("kernel32.dll", HeapReAlloc),
    REDIRECT("kernel32.dll", HeapFree),
    REDIRECT("kernel32.dll", LocalAlloc),
    REDIRECT("kernel32.dll", GlobalAlloc),
    REDIRECT("kernel32.dll", VirtualAlloc),
    REDIRECT("kernel32.dll", EnterCriticalSection),
    REDIRECT("kernel32.dll", TryEnterCriticalSection),
    REDIRECT("kernel32.dll", AcquireSRWLockExclusive),
    REDIRECT("kernel32.dll", AcquireSRWLockShared),
    REDIRECT("kernel32.dll", WaitForSingleObject),
    REDIRECT("kernel32.dll", WaitForSingleObjectEx),
    REDIRECT("kernel32.dll", WaitForMultipleObjects),
    REDIRECT("kernel32.dll", Sleep),
    REDIRECT("kernel32.dll", SleepEx),
    REDIRECT("kernel32.dll", TryAcquireSRWLockExclusive),
    REDIRECT("kernel32.dll", TryAcquireSRWLockShared),
    REDIRECT("kernel32.dll", SleepConditionVariableCS),
    REDIRECT("kernel32.dll", SleepConditionVariableSRW),
    REDIRECT("kernel32.dll", WaitForMultipleObjectsEx),
    REDIRECT("kernel32.dll", SignalObjectAndWait),
    REDIRECT("kernel32.dll", WaitOnAddress),
    REDIRECT("kernel32.dll", SwitchToThread),
    REDIRECT("msvcp140.dll", _Mtx_lock),
    REDIRECT("msvcp140.dll", _Mtx_trylock),
    REDIRECT("msvcp140.dll", _Mtx_timedlock),
    REDIRECT("msvcp140.dll", _Cnd_wait),
    REDIRECT("msvcp140.dll", _Cnd_timedwait),
    REDIRECT("msvcp140.dll", _Thrd_sleep),
    REDIRECT("msvcp140.dll", _Thrd_yield),
    REDIRECT("gdi32.dll", CreateSolidBrush),
    REDIRECT("gdi32.dll", CreatePen),
    REDIRECT("gdi32.dll", CreateFontIndirectA),
    REDIRECT("gdi32.dll", CreateBrushIndirect),
    REDIRECT("gdi32.dll", CreatePenIndirect),
    REDIRECT("gdi32.dll", CreateCompatibleBitmap),
    REDIRECT("gdi32.dll", CreateCompatibleDC),
    REDIRECT("gdi32.dll", CreateRectRgn),
    REDIRECT("gdi32.dll", DeleteObject),
    REDIRECT("gdi32.dll", DeleteDC),
    REDIRECT("gdi32.dll", SelectObject),
};

// kernel32's functions also come from kernelbase and the API sets
// (api-ms-win-core-synch-l1-2-0.dll, ...); the C runtime's from its
// versions (msvcrt, ucrtbase and the api-ms-win-crt sets).
bool sameLibrary(const char* imported, const char* wanted) {
  // Import tables spell library names in varying case, so KERNEL32.dll has to match kernel32.dll.
  if (_stricmp(imported, wanted) == 0) return true;
  // The lengths given to the comparisons are those of the prefixes, so versions and suffixes are
  // ignored. For example, api-ms-win-core-synch-l1-2-0.dll agrees with api-ms-win-core- in its
  // first 16 characters and counts as kernel32.dll.
  const bool apiSet = _strnicmp(imported, "api-ms-win-", 11) == 0;
  if (_stricmp(wanted, "kernel32.dll") == 0)
    return _stricmp(imported, "kernelbase.dll") == 0 ||
           (apiSet && _strnicmp(imported, "api-ms-win-core-", 16) == 0);
  if (_stricmp(wanted, "msvcrt.dll") == 0)
    return _stricmp(imported, "ucrtbase.dll") == 0 ||
           (apiSet && _strnicmp(imported, "api-ms-win-crt-", 15) == 0) ||
           _strnicmp(imported, "msvcr", 5) == 0;
  // Any library whose name begins with msvcp is accepted. A wanted name without a rule of its own,
  // such as gdi32.dll, matches only itself.
  if (_stricmp(wanted, "msvcp140.dll") == 0) return _strnicmp(imported, "msvcp", 5) == 0;
  return false;
}

// Locks and sleeps of a C++ runtime linked into the DLL itself (winpthreads
// behind std::mutex with MinGW, the static runtime of Microsoft's compiler)
// call no import: their uncontended paths are plain atomics. Where the DLL
// names them in its symbols, each gets a breakpoint; the handler records the
// call, steps over the original first byte, and puts the breakpoint back.
const char* const staticLockFunctions[] = {"pthread_mutex_lock",
                                           "pthread_mutex_timedlock",
                                           "pthread_rwlock_rdlock",
                                           "pthread_rwlock_wrlock",
                                           "pthread_rwlock_timedrdlock",
                                           "pthread_rwlock_timedwrlock",
                                           "pthread_spin_lock",
                                           "pthread_cond_wait",
                                           "pthread_cond_timedwait",
                                           "sem_wait",
                                           "sem_timedwait",
                                           "nanosleep",
                                           "usleep",
                                           "sched_yield",
                                           "pthread_delay_np",
                                           "_Mtx_lock",
                                           "_Mtx_timedlock",
                                           "_Cnd_wait",
                                           "_Cnd_timedwait",
                                           "_Thrd_sleep",
                                           "_Thrd_yield"};
struct Breakpoint {
  const char* function;
  unsigned char* address;
  unsigned char original;
  bool throws;  // __cxa_throw: its type is noted, nothing recorded
};
// One slot for each lock function and one more for __cxa_throw. The array is static and its
// entries do not move, so the pointer kept in stepping stays valid.
Breakpoint breakpoints[sizeof staticLockFunctions / sizeof staticLockFunctions[0] + 1];
int breakpointCount = 0;
bool handlerAdded = false;
char thrown[128] = "";
// Set between a breakpoint hit and the single-step exception that follows it. While it is null, a
// single-step exception is not ours and is passed on.
Breakpoint* stepping = nullptr;  // the one whose first byte is being stepped over

// Code pages are normally not writable, so the protection is lifted for the write and then put
// back. The flush makes the processor fetch the new byte and not an instruction it has already
// cached.
void writeCode(unsigned char* at, unsigned char byte) {
  DWORD old = 0;
  VirtualProtect(at, 1, PAGE_EXECUTE_READWRITE, &old);
  *at = byte;
  VirtualProtect(at, 1, old, &old);
  FlushInstructionCache(GetCurrentProcess(), at, 1);
}

// Runs in two rounds for each hit. The first notes the call, restores the original byte and lets
// one instruction run; the second, on the single-step exception, writes 0xCC again so that the
// next call is caught too. Exceptions that belong to neither go on to the other handlers. It works
// on the 32-bit registers Esp and Eip.
LONG CALLBACK onBreakpoint(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  CONTEXT* c = info->ContextRecord;
  if (code == EXCEPTION_SINGLE_STEP && stepping != nullptr) {
    // The first instruction has now run from its original byte, so the breakpoint can go back.
    // Clearing the trap flag below lets the function continue at full speed.
    writeCode(stepping->address, 0xCC);
    stepping = nullptr;
    c->EFlags &= ~0x100u;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  // A breakpoint at an address not in the table is also passed on, at the end of the function, so
  // that a debugger's or the program's own still reach their handlers.
  if (code != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
  const auto* at = static_cast<const unsigned char*>(info->ExceptionRecord->ExceptionAddress);
  for (int k = 0; k < breakpointCount; ++k) {
    Breakpoint& b = breakpoints[k];
    if (b.address != at) continue;
    // At the function's first byte the return address is on top of the stack.
    void* const* top = reinterpret_cast<void* const*>(c->Esp);
    if (b.throws) {
      // __cxa_throw(object, type, destructor): a std::type_info holds its
      // name after its table pointer.
      const char* name =
          *reinterpret_cast<const char* const*>(static_cast<const char*>(top[2]) + sizeof(void*));
      // GCC's runtime puts a star before the names of types that are to be compared by address. It
      // is not part of the mangled name.
      if (name != nullptr && *name == '*') ++name;
      // Copies at most 127 characters and the terminator into fixed storage, so a throw being
      // noted allocates nothing.
      lstrcpynA(thrown, name != nullptr ? name : "", sizeof thrown);
    } else {
      // top[0] is the return address and becomes the event's first frame. The scan starts one word
      // above it, as there is no frame of a hook here to pass over.
      record(b.function, 0, top[0], const_cast<void**>(top + 1));
    }
    // The original byte must be back before execution resumes at this address, or the same
    // breakpoint would be hit again at once.
    writeCode(b.address, b.original);
    stepping = &b;
    c->Eip = reinterpret_cast<DWORD>(b.address);
    c->EFlags |= 0x100u;  // one instruction, then the single-step exception
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void setBreakpoint(HMODULE module, const SymbolTable& symbols, const char* name, bool throws) {
  // An offset of 0 is taken to mean that the DLL's symbols do not name the function, and it is
  // then left unwatched. Other offsets count from the address the module is loaded at.
  const uint64_t offset = symbols.offsetOf(name);
  if (offset == 0 ||
      breakpointCount >= static_cast<int>(sizeof breakpoints / sizeof breakpoints[0]))
    return;
  Breakpoint& b = breakpoints[breakpointCount++];
  // Only the pointer is kept, and later events carry it on, so the name must outlive them. Both
  // callers pass string literals.
  b.function = name;
  b.address = reinterpret_cast<unsigned char*>(module) + offset;
  // Has to be read before 0xCC is written below. For the same reason an address may be given a
  // breakpoint only once: a second time, the byte read here would be the 0xCC itself.
  b.original = *b.address;
  b.throws = throws;
  // The handler is in place before the first 0xCC is written, since a thread may run into it right
  // away. The 1 puts it ahead of the handlers added before it, and one handler serves all
  // breakpoints.
  if (!handlerAdded) AddVectoredExceptionHandler(1, &onBreakpoint);
  handlerAdded = true;
  writeCode(b.address, 0xCC);
}

void setBreakpoints(HMODULE module, const std::string& path) {
  // The symbols are read once and used for all the names.
  const SymbolTable symbols = SymbolTable::read(path);
  for (const char* name : staticLockFunctions) setBreakpoint(module, symbols, name, false);
}

void patchImports(HMODULE module) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // Done before the early return below, because record() needs the code range for breakpoint
  // events too, even in a DLL that has no import table.
  codeRange(module, codeLow, codeHigh);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       imp->Name != 0; ++imp) {
    const char* dll = reinterpret_cast<const char*>(base + imp->Name);
    if (imp->OriginalFirstThunk == 0) continue;  // bound without names: nothing to match
    // The two arrays run in parallel: names still holds what to import, while the loader has
    // overwritten slots with the addresses found. They must be advanced together, or a hook would
    // land in another function's slot.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has a number where the others have the offset of a name, so it must
      // not be followed as one.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Redirect& r : redirects) {
        if (!sameLibrary(dll, r.dll) ||
            std::strcmp(reinterpret_cast<const char*>(byName->Name), r.name) != 0)
          continue;
        DWORD old = 0;
        // The loader may leave the table read-only, so the slot is opened for the write and its
        // former protection is put back afterwards. The original address is saved before the hook
        // goes in, because a call can come through the slot as soon as it is changed.
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        *r.original = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(r.hook);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      }
    }
  }
}

// GetGuiResources counts on real Windows; under wine it answers 0 always.
bool guiResourcesCount() {
  // Makes one brush and looks whether the count moves. The calls here go through this program's
  // own imports and not the DLL's, so the probe does not show up in gdiLive.
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  HBRUSH probe = CreateSolidBrush(RGB(1, 2, 3));
  const DWORD during = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  DeleteObject(probe);
  return during > before;
}
}  // namespace

bool install(const std::string& path, std::string* why) {
  // The tables must be patched only once. A second pass would find the hooks in the slots and
  // store them as their own originals, and each hook would then call itself without end.
  if (installed) return true;
  HMODULE module = GetModuleHandleA(path.c_str());
  if (module == nullptr) {
    if (why) *why = "the library is not loaded";
    return false;
  }
  // Comes first because it also sets the code range, which record() uses for the breakpoints
  // placed next.
  patchImports(module);
  setBreakpoints(module, path);
  installed = true;
  return true;
}

void setArmed(bool on) { armedFlag = on; }
// Without a stackTop hostFrame is 0, and the scan in record() then stops only at its other limits.
// Both values stay until the next call, so the host sets them anew before each function it calls.
void setEntry(const void* function, const void* stackTop) {
  currentEntry = reinterpret_cast<uintptr_t>(function);
  hostFrame = reinterpret_cast<uintptr_t>(stackTop);
}
bool armed() { return armedFlag; }
int eventCount() { return count; }
// k must be below both eventCount() and kMaxEvents. The reference leads into the fixed storage,
// which new events overwrite after clearEvents().
const Event& event(int k) { return events[k]; }
// Only the events start over. The live counts, the GDI tables and the last thrown type keep their
// values.
void clearEvents() { count = 0; }
// Counting starts when install() patches the table, so what a piece of work left behind is the
// difference between a reading before it and one after it.
long liveAllocations() { return live; }

std::optional<long> gdiObjectCount(std::string* how) {
  // Probed on the first call and then kept, so later calls use the same way of counting and their
  // results can be compared. The system's count covers the whole process, the other one only the
  // library's own calls.
  static const bool systemCounts = guiResourcesCount();
  if (systemCounts) {
    if (how) *how = "GetGuiResources(GR_GDIOBJECTS)";
    return static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
  }
  if (!installed) {
    if (how) *how = "no count: GetGuiResources does not count here and the library is not watched";
    return std::nullopt;
  }
  if (how)
    *how =
        "the library's own GDI calls (objects made minus objects deleted while not selected; GetGuiResources "
        "does not count here)";
  return gdiLive;
}

// Needed when the host ends the context itself, since hook_DeleteDC() sees only the library's
// calls. Afterwards a successful DeleteObject on such an object counts as a deletion again.
void forgetGdiSelections() { selectionCount = 0; }

// Works without install(), as it needs only the loaded module and its symbols. If the library is
// not loaded or does not name __cxa_throw, nothing is set and lastThrownType() stays empty.
void watchThrows(const std::string& path) {
  HMODULE module = GetModuleHandleA(path.c_str());
  if (module != nullptr) setBreakpoint(module, SymbolTable::read(path), "__cxa_throw", true);
}
// Points into the fixed buffer, which the next throw overwrites. It is not cleared in between, so
// the name may come from an earlier call into the library.
const char* lastThrownType() { return thrown; }
long gdiDeletedWhileSelected() { return deletedWhileSelected; }

std::map<std::string, long> gdiLiveKinds() {
  std::map<std::string, long> kinds;
  for (int k = 0; k < madeCount; ++k) ++kinds[madeObjects[k].kind];
  return kinds;
}

}  // namespace validate::hooks

#endif  // _WIN32
