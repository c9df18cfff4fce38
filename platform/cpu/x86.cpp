// Processor probes for x86 and x86-64: the flags register, CPUID and the x87 status word; and
// the clearing of mid-size areas, and copies between areas a few bytes apart modulo the page, with
// 32-byte vector stores where the processor has them; large copies for a destination not read back
// soon with stores past the caches.
#include <cpuid.h>
#include <immintrin.h>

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

namespace {

// A destination up to this far past its source modulo the page stalls the string copy the C
// library takes for a few KiB up to about half a MiB: measured 3 GB/s for distances of 1 to 31
// bytes against 40-90 GB/s otherwise. Copying from the end backwards in 32-byte vectors never
// loads from where a store just went in the page's low bits, and measured 45-53 GB/s there (as
// fast as the C library elsewhere, and as fast beyond half a MiB).
constexpr uintptr_t kPageBytes = 4096;
constexpr uintptr_t kStallingDistance = 64;
constexpr size_t kStringCopyMin = 2048;  // below this the C library copies with vectors anyway
constexpr size_t kBackwardBlock = 128;

typedef long long CopyLanes __attribute__((vector_size(32), aligned(1), may_alias));

__attribute__((target("avx2"))) void CopyBackward(unsigned char* to, const unsigned char* from, size_t size) {
  size_t at = size;
  while (at >= kBackwardBlock) {
    at -= kBackwardBlock;
    const CopyLanes* in = reinterpret_cast<const CopyLanes*>(from + at);
    CopyLanes a = in[0], b = in[1], c = in[2], d = in[3];
    CopyLanes* out = reinterpret_cast<CopyLanes*>(to + at);
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
  }
  std::memcpy(to, from, at);
}

}  // namespace

bool CopyStalls(uintptr_t to, uintptr_t from) {
  uintptr_t distance = (to - from) % kPageBytes;
  return distance != 0 && distance < kStallingDistance;
}

void CopyBytes(void* to, const void* from, size_t size) {
  if (size > kStringCopyMin && CopyStalls(reinterpret_cast<uintptr_t>(to), reinterpret_cast<uintptr_t>(from)) &&
      HasWideStores()) {
    return CopyBackward(static_cast<unsigned char*>(to), static_cast<const unsigned char*>(from), size);
  }
  std::memcpy(to, from, size);
}

namespace {

// Below this the destination fits a core's own caches, where cached stores are as fast and leave
// the bytes at hand; above it each cached store first reads its line from memory, which halves
// the speed of a copy into memory the caches do not hold (measured 10-12 against 21 GiB/s for
// 4 MiB into a file's mapped pages).
constexpr size_t kUncachedCopyMin = size_t(1) << 20;
constexpr uintptr_t kStreamAlignment = 32;
constexpr size_t kStreamBlock = 128;

__attribute__((target("avx2"))) void CopyStreaming(unsigned char* to, const unsigned char* from, size_t size) {
  size_t at = (kStreamAlignment - reinterpret_cast<uintptr_t>(to) % kStreamAlignment) % kStreamAlignment;
  std::memcpy(to, from, at);
  for (; at + kStreamBlock <= size; at += kStreamBlock) {
    const CopyLanes* in = reinterpret_cast<const CopyLanes*>(from + at);
    __m256i a = __m256i(in[0]), b = __m256i(in[1]), c = __m256i(in[2]), d = __m256i(in[3]);
    __m256i* out = reinterpret_cast<__m256i*>(to + at);
    _mm256_stream_si256(out, a);
    _mm256_stream_si256(out + 1, b);
    _mm256_stream_si256(out + 2, c);
    _mm256_stream_si256(out + 3, d);
  }
  // Streaming stores are weakly ordered: they must be visible before anything the caller stores next.
  _mm_sfence();
  std::memcpy(to + at, from + at, size - at);
}

}  // namespace

void CopyBytesUncached(void* to, const void* from, size_t size) {
  if (size >= kUncachedCopyMin && HasWideStores()) {
    return CopyStreaming(static_cast<unsigned char*>(to), static_cast<const unsigned char*>(from), size);
  }
  CopyBytes(to, from, size);
}

}  // namespace xvplat
