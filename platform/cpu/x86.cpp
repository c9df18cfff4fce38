// Processor probes for x86 and x86-64: the flags register, CPUID and the x87 status word.
#include <cpuid.h>

#include "platform/platform.h"

namespace xvplat {

#if defined(__x86_64__)
// The probes push onto the stack inside inline assembly; step over the red zone first so that
// the compiler's own spill slots below the stack pointer are left alone.
bool CpuFlagToggles(uint32_t mask) {
  uint64_t before, after;
  __asm__ volatile(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor %2, %1\n\t"
      "push %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "pop %1\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp"
      : "=&r"(before), "=&r"(after)
      : "r"(static_cast<uint64_t>(mask))
      : "cc", "memory");
  return ((before ^ after) & mask) != 0;
}

uint32_t CpuDivisionFlags() {
  uint64_t flags;
  __asm__ volatile(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "pushq $0\n\t"
      "popfq\n\t"
      "mov $5, %%ax\n\t"
      "mov $2, %%cl\n\t"
      "divb %%cl\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp"
      : "=&r"(flags)
      :
      : "rax", "rcx", "cc", "memory");
  return static_cast<uint32_t>(flags & 0xFF);
}
#else
bool CpuFlagToggles(uint32_t mask) {
  uint32_t before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor %2, %1\n\t"
      "push %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "pop %1\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      : "r"(mask)
      : "cc", "memory");
  return ((before ^ after) & mask) != 0;
}

uint32_t CpuDivisionFlags() {
  uint32_t flags;
  __asm__ volatile(
      "pushfl\n\t"
      "pushl $0\n\t"
      "popfl\n\t"
      "mov $5, %%ax\n\t"
      "mov $2, %%cl\n\t"
      "divb %%cl\n\t"
      "pushfl\n\t"
      "pop %0\n\t"
      "popfl"
      : "=&r"(flags)
      :
      : "eax", "ecx", "cc", "memory");
  return flags & 0xFF;
}
#endif

void Cpuid(uint32_t leaf, CpuidRegisters* registers) {
  __cpuid(leaf, registers->eax, registers->ebx, registers->ecx, registers->edx);
}

bool CpuFpuPresent() {
  uint16_t status = 0x5A5A;
  __asm__ volatile("fninit\n\tfnstsw %0" : "+a"(status));
  return status == 0;
}

void CpuRelax() { __builtin_ia32_pause(); }

}  // namespace xvplat
