// Processor probes for x86 and x86-64: the flags register, CPUID and the x87 status word; and
// the clearing of mid-size areas with 32-byte vector stores where the processor has them.
#include <cpuid.h>

#include <cstring>

#include "platform/cpu/spin_wait.h"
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

bool CpuHasFlagsRegister() { return true; }

namespace {

// Measured on a processor with fast string instructions: 100 KiB clear in 0.77 µs with these
// stores against 1.1 µs for memset, 256 KiB in 1.9 against 3.0 µs; from 1 MiB on memset is as
// fast or faster (it stops filling the cache).
constexpr size_t kVectorClearMin = 4096;
constexpr size_t kVectorClearMax = 512 * 1024;

typedef long long ClearLanes __attribute__((vector_size(32), aligned(1), may_alias));

__attribute__((target("avx2"))) void ClearWide(unsigned char* bytes, size_t size) {
  const ClearLanes zero = {0, 0, 0, 0};
  size_t whole = size & ~size_t(63);
  for (size_t i = 0; i < whole; i += 64) {
    *reinterpret_cast<ClearLanes*>(bytes + i) = zero;
    *reinterpret_cast<ClearLanes*>(bytes + i + 32) = zero;
  }
  std::memset(bytes + whole, 0, size - whole);
}

bool HasWideStores() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace

void ClearBytes(void* target, size_t size) {
  if (size >= kVectorClearMin && size <= kVectorClearMax && HasWideStores()) {
    return ClearWide(static_cast<unsigned char*>(target), size);
  }
  std::memset(target, 0, size);
}

}  // namespace xvplat
