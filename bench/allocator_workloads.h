// The allocator workloads that the speed and the memory benchmarks share, each written once for
// any of the peers of allocator_peers.h: the mixed working set, larson-style churn through chains
// of successor threads, a document program's mix, and random work of every placement.
#ifndef XVBASE_BENCH_ALLOCATOR_WORKLOADS_H
#define XVBASE_BENCH_ALLOCATOR_WORKLOADS_H

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace xvbench {

constexpr size_t kPlanLength = 1 << 16;

// The mixed plan: sizes log-uniform from 8 bytes to 8 KiB, so that pooled and heap paths both run,
// and the working-set slot each step replaces.
struct MixedPlan {
  std::vector<uint32_t> sizes;
  std::vector<uint16_t> slots;
};

inline const MixedPlan& Plan() {
  static const MixedPlan plan = [] {
    MixedPlan result;
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> exponent(3.0, 13.0);
    std::uniform_int_distribution<int> slot(0, 1023);
    for (size_t i = 0; i < kPlanLength; ++i) {
      result.sizes.push_back(static_cast<uint32_t>(std::exp2(exponent(random))));
      result.slots.push_back(static_cast<uint16_t>(slot(random)));
    }
    return result;
  }();
  return plan;
}

// Sizes uniform from 8 to 1024 bytes: every pool class at once.
inline const std::vector<uint32_t>& RandomSizes() {
  static const std::vector<uint32_t> sizes = [] {
    std::vector<uint32_t> result;
    std::mt19937 random(20240612);
    std::uniform_int_distribution<uint32_t> size(8, 1024);
    for (size_t i = 0; i < kPlanLength; ++i) result.push_back(size(random));
    return result;
  }();
  return sizes;
}

// Writing a byte keeps the allocation from being elided and makes each allocator hand out real
// memory.
inline void Touch(void* block) { static_cast<volatile unsigned char*>(block)[0] = 1; }

// ---- Mixed: 1024 live blocks, a random one replaced by one of a random size at each step ---------

constexpr size_t kMixedLive = 1024;

template <class A>
struct MixedSet {
  std::vector<void*> live = std::vector<void*>(kMixedLive, nullptr);
  size_t step;
  explicit MixedSet(int thread) : step((static_cast<size_t>(thread) * 7919) % kPlanLength) {}
  void Run(size_t steps) {
    const MixedPlan& plan = Plan();
    for (size_t i = 0; i < steps; ++i) {
      void*& slot = live[plan.slots[step]];
      A::Free(slot);
      slot = A::Alloc(plan.sizes[step]);
      Touch(slot);
      step = (step + 1) % kPlanLength;
    }
  }
  void FreeAll() {
    for (void*& block : live) {
      A::Free(block);
      block = nullptr;
    }
  }
};

// ---- Churn: larson with successors --------------------------------------------------------------
// A set of 1024 blocks of 8-1024 bytes passes down a chain of threads: each replaces random blocks
// for its steps and hands the set to a thread it leaves to carry on, so that every block is freed
// by another thread than the one that made it. The predecessor exits, or stays alive but idle
// until the end (as a program's worker threads that wait for work).

constexpr size_t kChurnBlocks = 1024;
constexpr size_t kChurnSteps = 16384;

template <class A>
struct ChurnSet {
  void* blocks[kChurnBlocks] = {};
  size_t step;
  explicit ChurnSet(int chain) : step((static_cast<size_t>(chain) * 7919) % kPlanLength) {}
  void Run(size_t steps) {
    const std::vector<uint32_t>& sizes = RandomSizes();
    const MixedPlan& plan = Plan();
    for (size_t i = 0; i < steps; ++i) {
      void*& slot = blocks[plan.slots[step] % kChurnBlocks];
      A::Free(slot);
      slot = A::Alloc(sizes[step]);
      Touch(slot);
      step = (step + 1) % kPlanLength;
    }
  }
  void FreeAll() {
    for (void*& block : blocks) {
      A::Free(block);
      block = nullptr;
    }
  }
};

// Threads that wait, alive, until Release.
class IdleGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Changed.wait(guard, [this] { return m_Open; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Open = true;
    m_Changed.notify_all();
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_Open = false;
};

// One generation of the chain: a new thread runs the set's steps; an idle predecessor then waits
// at the gate (its thread is kept in `idle`), otherwise it exits.
template <class A>
void ChurnGeneration(ChurnSet<A>& set, IdleGate* gate, std::vector<std::thread>* idle) {
  std::atomic<bool> done{false};
  std::thread worker([&set, &done, gate] {
    set.Run(kChurnSteps);
    done.store(true, std::memory_order_release);
    if (gate != nullptr) gate->Wait();
  });
  if (gate == nullptr) {
    worker.join();
    return;
  }
  while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
  idle->push_back(std::move(worker));
}

// ---- A document program's mix -------------------------------------------------------------------
// 150000 strings of 16-200 bytes, each written whole, a third of them freed again as edits (a
// random earlier one each third string), and every 1500 strings a buffer of 64 KiB-4 MiB
// (log-uniform), written whole, of which the last 16 stay alive. Everything goes at the end.

constexpr size_t kDocumentStrings = 150000;
constexpr size_t kDocumentBufferEvery = 1500;
constexpr size_t kDocumentBuffersKept = 16;

template <class A>
void Document(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> stringSize(16, 200);
  std::uniform_real_distribution<double> bufferExponent(16.0, 22.0);
  std::vector<void*> strings;
  strings.reserve(kDocumentStrings);
  void* buffers[kDocumentBuffersKept] = {};
  for (size_t i = 0; i < kDocumentStrings; ++i) {
    uint32_t size = stringSize(random);
    void* text = A::Alloc(size);
    std::memset(text, 'a' + int(i % 26), size);
    strings.push_back(text);
    if (i % 3 == 2) {
      size_t edited = random() % strings.size();
      A::Free(strings[edited]);
      strings[edited] = strings.back();
      strings.pop_back();
    }
    if (i % kDocumentBufferEvery == kDocumentBufferEvery - 1) {
      void*& buffer = buffers[(i / kDocumentBufferEvery) % kDocumentBuffersKept];
      A::Free(buffer);
      size_t bytes = static_cast<size_t>(std::exp2(bufferExponent(random)));
      buffer = A::Alloc(bytes);
      std::memset(buffer, 0x5A, bytes);
    }
  }
  for (void* text : strings) A::Free(text);
  for (void* buffer : buffers) A::Free(buffer);
}

// ---- Every placement: random allocation, resizing and freeing from many threads ------------------
// Each thread keeps 32 blocks; each step frees a random one and allocates anew, or resizes it, with
// a random placement (xvbase: automatic, heap, local or virtual memory) and a size from the pool's
// range, the heap's, or 100-200 KB; the first KiB and the last byte are written. A trimmer thread
// gives free memory back every 5 ms meanwhile.

constexpr size_t kEveryPlacementLive = 32;
constexpr std::chrono::milliseconds kTrimEvery{5};

inline uint32_t EveryPlacementSize(std::mt19937& random) {
  switch (random() % 10) {
    case 0: case 1: case 2: case 3:
      return 8 + random() % 1017;
    case 4: case 5: case 6:
      return 1025 + random() % 64000;
    default:
      return 100000 + random() % 100001;
  }
}

inline uint32_t EveryPlacementPlacement(std::mt19937& random) {
  static const uint32_t kPlacements[] = {255, 255, 255, 255, 255, 1, 1, 2, 3, 3};
  return kPlacements[random() % 10];
}

inline void WriteEnds(void* block, uint32_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(block);
  std::memset(bytes, 0x77, size < 1024 ? size : 1024);
  bytes[size - 1] = 0x78;
}

template <class A>
void EveryPlacementThread(uint32_t seed, size_t steps) {
  std::mt19937 random(seed);
  void* blocks[kEveryPlacementLive] = {};
  for (size_t i = 0; i < steps; ++i) {
    void*& block = blocks[random() % kEveryPlacementLive];
    uint32_t size = EveryPlacementSize(random);
    if (block != nullptr && random() % 3 == 0) {
      if (void* resized = A::Resize(block, size)) {
        block = resized;
        WriteEnds(block, size);
      }
      continue;
    }
    A::Free(block);
    block = A::AllocPlaced(size, EveryPlacementPlacement(random));
    if (block != nullptr) WriteEnds(block, size);
  }
  for (void* block : blocks) A::Free(block);
}

template <class A>
void EveryPlacement(int threads, size_t steps) {
  std::atomic<bool> working{true};
  std::thread trimmer([&working] {
    while (working.load(std::memory_order_acquire)) {
      A::Trim();
      std::this_thread::sleep_for(kTrimEvery);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(EveryPlacementThread<A>, uint32_t(1000 + t), steps);
  for (std::thread& worker : workers) worker.join();
  working.store(false, std::memory_order_release);
  trimmer.join();
}

}  // namespace xvbench

#endif
