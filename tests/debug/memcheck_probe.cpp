// The programs the memcheck test runs under Valgrind, one per mode: each uses the allocator's
// blocks as a client would, misusing them in one way ("leak", "use-after-free", "overrun") or not
// at all ("clean"); memcheck must report exactly that.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "xvbase.h"

namespace {

// Blocks of each kind the allocator has: a pool slot, a heap-class slot, virtual memory.
constexpr uint32_t kPoolSize = 100;
constexpr uint32_t kHeapSize = 2000;
constexpr uint32_t kVirtualSize = 100000;

// A read that neither the compiler nor Valgrind's translation drops (its byte is stored), and a
// place for pointers that the leak check will not find later.
volatile unsigned char g_Sink = 0;
void Read(const void* block, long offset) { g_Sink = static_cast<const volatile unsigned char*>(block)[offset]; }
void* volatile g_Held = nullptr;

// Drops one block of each kind without freeing it, each from a call of its own.
int Leak() {
  g_Held = MKallocI(kPoolSize, MKA_AUTO);
  g_Held = MKallocI(kHeapSize, MKA_AUTO);
  g_Held = MKallocI(kVirtualSize, MKA_AUTO);
  g_Held = nullptr;
  return 0;
}

void* FreedBlock(uint32_t size) {
  void* block = MKallocI(size, MKA_AUTO);
  if (block != nullptr) std::memset(block, 1, size);
  MKfree(block);
  return block;
}

int UseAfterFree() {
  Read(FreedBlock(64), 0);
  Read(FreedBlock(kHeapSize), 0);
  Read(FreedBlock(kVirtualSize), 0);
  return 0;
}

// Reads one byte past the end of each kind of block, one before a heap-class block (its header),
// and one past a heap block grown where it lies.
int Overrun() {
  void* pool = MKallocI(kPoolSize, MKA_AUTO);
  void* heap = MKallocI(kHeapSize, MKA_AUTO);
  void* pages = MKallocI(kVirtualSize, MKA_AUTO);
  void* grown = MKallocI(kHeapSize, MKA_HEAP);
  if (pool == nullptr || heap == nullptr || pages == nullptr || grown == nullptr) return 1;
  if (MKreallocI(grown, kHeapSize + 8, MKA_KEEP) != grown) return 1;
  Read(pool, kPoolSize);
  Read(heap, kHeapSize);
  Read(pages, kVirtualSize);
  Read(heap, -1);
  Read(grown, kHeapSize + 8);
  for (void* block : {pool, heap, pages, grown}) MKfree(block);
  return 0;
}

// Every placement allocated, read (the zero fill counts as written), resized in place and moved,
// freed by its own thread and by another; strings and a stream on top. Must report nothing.
int Clean() {
  int status = 0;
  std::vector<void*> blocks;
  for (uint32_t placement : {MKA_AUTO, MKA_POOL, MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL}) {
    for (uint32_t size : {1u, 24u, kPoolSize, 1024u, kHeapSize, 70000u, kVirtualSize}) {
      unsigned char* block = static_cast<unsigned char*>(MKallocI(size, placement));
      if (block == nullptr) return 1;
      if (block[0] != 0 || block[size - 1] != 0) status = 1;
      block[size - 1] = 7;
      blocks.push_back(block);
    }
  }
  for (void*& block : blocks) {
    for (uint32_t size : {16u, 3000u, 200000u, 40u}) {
      void* resized = MKreallocI(block, size, MKA_KEEP);
      if (resized == nullptr) return 1;
      block = resized;
      if (static_cast<unsigned char*>(block)[size - 1] > 7) status = 1;
    }
  }
  std::thread other([&blocks] {
    for (size_t i = 0; i < blocks.size(); i += 2) MKfree(blocks[i]);
  });
  other.join();
  for (size_t i = 1; i < blocks.size(); i += 2) MKfree(blocks[i]);
  MKOptimizeSmallBlockUsage(0);

  DStringW path("/tmp/caf\xc3\xa9.txt", -1);
  path.Append("/more", -1);
  DString narrow(path);
  DSizedMemoryBlock stream;
  if (stream.Create(0, 0) < 0 || stream.Write(static_cast<const char*>(narrow), narrow.GetLength()) < 0) status = 1;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "leak") == 0) return Leak();
  if (std::strcmp(mode, "use-after-free") == 0) return UseAfterFree();
  if (std::strcmp(mode, "overrun") == 0) return Overrun();
  if (std::strcmp(mode, "clean") == 0) return Clean();
  std::fprintf(stderr, "usage: %s leak|use-after-free|overrun|clean\n", argv[0]);
  return 2;
}
