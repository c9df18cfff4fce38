// A library finalised after libxvbase at the process's exit: it knows the allocator only through
// the function pointers it is given, so nothing makes the loader finalise it first, and the probe
// links it after libxvbase, which the loader finalises first. Its destructor frees the blocks it
// was given (from a pool chunk of its own pages and from virtual memory) and allocates anew:
// after the library's clean-up at exit, all of it must still work.
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

typedef void* (*Allocate)(uint32_t size, uint32_t placement);
typedef void (*Free)(void* block);

constexpr uint32_t kAuto = 255;
constexpr int kBlocks = 3;
constexpr uint32_t kSizes[kBlocks] = {1024, 40, 100000};  // a chunk in pages, a small one, pages
constexpr unsigned char kStamp = 0x5C;
constexpr int kBrokenStatus = 60;

Allocate g_Allocate = nullptr;
Free g_Free = nullptr;
unsigned char* g_Blocks[kBlocks] = {};

bool Stamped(const unsigned char* block, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (block[i] != kStamp) return false;
  }
  return true;
}

__attribute__((destructor)) void AfterTheLibrary() {
  if (g_Allocate == nullptr) return;
  for (int i = 0; i < kBlocks; ++i) {
    if (!Stamped(g_Blocks[i], kSizes[i])) _exit(kBrokenStatus);
    g_Free(g_Blocks[i]);
  }
  for (int round = 0; round < 100; ++round) {
    for (uint32_t size : kSizes) {
      unsigned char* block = static_cast<unsigned char*>(g_Allocate(size, kAuto));
      if (block == nullptr) _exit(kBrokenStatus);
      for (uint32_t i = 0; i < size; ++i) {
        if (block[i] != 0) _exit(kBrokenStatus);
      }
      std::memset(block, kStamp, size);
      g_Free(block);
    }
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool life_late_user_keep(Allocate allocate, Free release) {
  g_Allocate = allocate;
  g_Free = release;
  for (int i = 0; i < kBlocks; ++i) {
    g_Blocks[i] = static_cast<unsigned char*>(allocate(kSizes[i], kAuto));
    if (g_Blocks[i] == nullptr) return false;
    std::memset(g_Blocks[i], kStamp, kSizes[i]);
  }
  return true;
}
