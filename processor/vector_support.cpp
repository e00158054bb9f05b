// Which vector instruction sets this processor and system run, asked once
// when a module opens and chooses its bodies. An instruction set counts only
// where the processor reports it and the system saves its registers.
#include "processor/vector_support.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace vector_support {

bool processorRunsSse() {
#if defined(__x86_64__)
  // Part of the architecture: every x86-64 processor has it and every x86-64
  // system saves its registers.
  return true;
#elif defined(__i386__) && defined(__SSE__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((edx & (1u << 25)) == 0) return false;
#if defined(_WIN32)
  // The system's own answer to whether it saves the vector registers, the
  // same question an instruction that faults without that support asks.
  return IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
#else
  return true;
#endif
#else
  return false;
#endif
}

namespace {
#if (defined(__i386__) || defined(__x86_64__)) && defined(__SSE__)
// The register state the system saves (XCR0), or 0 where the processor
// cannot say (XGETBV exists once OSXSAVE is set).
unsigned int savedRegisterState() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  constexpr unsigned int osxsave = 1u << 27;
  if ((ecx & osxsave) == 0) return 0;
  unsigned int xcr0 = 0, xcr0High = 0;
  asm volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  return xcr0;
}
#endif
}  // namespace

bool processorRunsAvx() {
#if (defined(__i386__) || defined(__x86_64__)) && defined(__SSE__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned int avx = 1u << 28;
  if ((ecx & avx) == 0) return false;
  // The system must save the SSE and AVX register state (XCR0 bits 1 and 2).
  return (savedRegisterState() & 6u) == 6u;
#else
  return false;
#endif
}

bool processorRunsAvx512() {
#if (defined(__i386__) || defined(__x86_64__)) && defined(__SSE__)
  if (!processorRunsAvx()) return false;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned int avx512f = 1u << 16;
  if ((ebx & avx512f) == 0) return false;
  // Beside SSE and AVX, the mask registers and both halves of the 512-bit
  // registers (XCR0 bits 5 to 7).
  return (savedRegisterState() & 0xe6u) == 0xe6u;
#else
  return false;
#endif
}

}  // namespace vector_support
