// Allocator family: MKallocI / MKfree beside glibc calloc / free, mimalloc mi_zalloc / mi_free and
// jemalloc calloc / free: fixed-size pairs and a mixed working set on one thread; fixed and random
// pairs, a larson-style shared working set, producer/consumer pairs and the mixed set on 1, 2, 4, 8
// and 14 threads; churn through successor threads and a document program's mix on 1, 4 and 14;
// copies into a 1 MiB block beside blocks from aligned_alloc(64) and malloc.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "allocator_peers.h"
#include "allocator_workloads.h"
#include "support.h"
#include "xvbase/allocator.h"

namespace {

using xvbench::peer::Glibc;
using xvbench::peer::Jemalloc;
using xvbench::peer::Mimalloc;
using xvbench::peer::Ours;
using xvbench::Plan;
using xvbench::RandomSizes;
using xvbench::kPlanLength;

// A hint inside the rings' wait loops.
inline void CpuRelax() { __builtin_ia32_pause(); }

// Writing a byte keeps the pair from being elided and makes each allocator hand out real memory.
void Touch(void* block) {
  benchmark::DoNotOptimize(block);
  xvbench::Touch(block);
}

template <class A>
void Pair(benchmark::State& state, size_t size) {
  for (auto _ : state) {
    void* block = A::Alloc(size);
    Touch(block);
    A::Free(block);
  }
  state.SetItemsProcessed(state.iterations());
}

// The mixed workload: a working set of 1024 live blocks in which a random block is replaced by one
// of a random size, log-uniform from 8 bytes to 8 KiB, so that pooled and direct paths both run.
template <class A>
void Mixed(benchmark::State& state) {
  xvbench::MixedSet<A> set(state.thread_index());
  for (auto _ : state) set.Run(1);
  set.FreeAll();
  state.SetItemsProcessed(state.iterations());
}

// Pairs of random sizes, uniform from 8 to 1024 bytes: every pool class at once.
template <class A>
void RandomPair(benchmark::State& state) {
  const std::vector<uint32_t>& sizes = RandomSizes();
  size_t step = (static_cast<size_t>(state.thread_index()) * 7919) % kPlanLength;
  for (auto _ : state) {
    void* block = A::Alloc(sizes[step]);
    Touch(block);
    A::Free(block);
    step = (step + 1) % kPlanLength;
  }
  state.SetItemsProcessed(state.iterations());
}

// Larson-style: each thread replaces random blocks of a working set by blocks of random size, and
// every 16384 steps trades its set for the one another thread left, so that many blocks are
// freed by a thread other than the one that made them.
constexpr size_t kLarsonBlocks = 1024;
constexpr size_t kLarsonTradeEvery = 16384;
constexpr int kMaxThreads = 14;

struct LarsonSet {
  void* blocks[kLarsonBlocks];
};
LarsonSet g_LarsonSets[kMaxThreads + 1];
std::atomic<LarsonSet*> g_LarsonHandOff{nullptr};

void LarsonSetup(const benchmark::State&) { g_LarsonHandOff.store(&g_LarsonSets[kMaxThreads]); }

template <class A>
void LarsonTeardown(const benchmark::State&) {
  for (LarsonSet& set : g_LarsonSets) {
    for (void*& block : set.blocks) {
      A::Free(block);
      block = nullptr;
    }
  }
}

template <class A>
void Larson(benchmark::State& state) {
  const std::vector<uint32_t>& sizes = RandomSizes();
  const xvbench::MixedPlan& plan = Plan();
  LarsonSet* set = &g_LarsonSets[state.thread_index()];
  size_t step = (static_cast<size_t>(state.thread_index()) * 7919) % kPlanLength;
  size_t untilTrade = kLarsonTradeEvery;
  for (auto _ : state) {
    void*& slot = set->blocks[plan.slots[step] % kLarsonBlocks];
    A::Free(slot);
    slot = A::Alloc(sizes[step]);
    Touch(slot);
    step = (step + 1) % kPlanLength;
    if (--untilTrade == 0) {
      set = g_LarsonHandOff.exchange(set, std::memory_order_acq_rel);
      untilTrade = kLarsonTradeEvery;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Churn: each benchmark thread passes its set of 1024 blocks down a chain of successor threads,
// each of which replaces random blocks for 16384 steps and exits (one iteration per successor).

template <class A>
void Churn(benchmark::State& state) {
  xvbench::ChurnSet<A> set(state.thread_index());
  for (auto _ : state) xvbench::ChurnGeneration<A>(set, nullptr, nullptr);
  set.FreeAll();
  state.SetItemsProcessed(state.iterations() * xvbench::kChurnSteps);
}

// The document mix: one document (150000 strings, a third freed as edits, a large buffer every
// 1500 strings) an iteration on each thread; the figure counts documents.
template <class A>
void DocumentMix(benchmark::State& state) {
  uint32_t seed = 7 + uint32_t(state.thread_index());
  for (auto _ : state) xvbench::Document<A>(seed++);
  state.SetItemsProcessed(state.iterations());
}

// Producer/consumer: threads work in pairs; the even one allocates blocks of random size and
// passes them through a ring to the odd one, which frees them. Each side reads the other's index
// only when its own copy says the ring is full (or empty), so the ring costs little beside the
// allocator.
constexpr size_t kRingSize = 1024;
constexpr int kMaxPairs = 8;

struct Ring {
  void* blocks[kRingSize];
  alignas(64) std::atomic<size_t> head{0};  // next to take, the consumer's
  alignas(64) std::atomic<size_t> tail{0};  // next to fill, the producer's
};
Ring g_Rings[kMaxPairs];

template <class A>
void ProducerConsumer(benchmark::State& state) {
  Ring& ring = g_Rings[state.thread_index() / 2];
  if (state.thread_index() % 2 == 0) {
    const std::vector<uint32_t>& sizes = RandomSizes();
    size_t step = (static_cast<size_t>(state.thread_index()) * 7919) % kPlanLength;
    size_t tail = ring.tail.load(std::memory_order_relaxed);
    size_t head = ring.head.load(std::memory_order_acquire);
    for (auto _ : state) {
      void* block = A::Alloc(sizes[step]);
      Touch(block);
      while (tail - head == kRingSize) {
        CpuRelax();
        head = ring.head.load(std::memory_order_acquire);
      }
      ring.blocks[tail % kRingSize] = block;
      ring.tail.store(++tail, std::memory_order_release);
      step = (step + 1) % kPlanLength;
    }
    // Blocks passed from one thread to another, counted once.
    state.SetItemsProcessed(state.iterations());
  } else {
    size_t head = ring.head.load(std::memory_order_relaxed);
    size_t tail = ring.tail.load(std::memory_order_acquire);
    for (auto _ : state) {
      while (tail == head) {
        CpuRelax();
        tail = ring.tail.load(std::memory_order_acquire);
      }
      void* block = ring.blocks[head % kRingSize];
      ring.head.store(++head, std::memory_order_release);
      A::Free(block);
    }
  }
}

// Copies into a 1 MiB block from a page-aligned one, whole or in 64 KiB pieces: where the block
// starts decides the speed of the processor's string copy, which memcpy uses for pieces of a few
// KiB up to about 1 MiB (a destination a few bytes past its source modulo the page costs most).
constexpr size_t kCopyBlock = 1 << 20;

template <class Block>
void CopyInto(benchmark::State& state, size_t piece) {
  void* source = aligned_alloc(4096, kCopyBlock);
  void* block = Block::Alloc(kCopyBlock);
  if (source == nullptr || block == nullptr) return state.SkipWithError("out of memory");
  std::memset(source, 0x5A, kCopyBlock);
  for (auto _ : state) {
    for (size_t done = 0; done < kCopyBlock; done += piece) {
      std::memcpy(static_cast<char*>(block) + done, static_cast<const char*>(source) + done, piece);
    }
    benchmark::ClobberMemory();
  }
  state.counters["at_mod_4096"] = double(reinterpret_cast<uintptr_t>(block) % 4096);
  Block::Free(block);
  free(source);
  state.SetBytesProcessed(int64_t(state.iterations()) * kCopyBlock);
}

struct LineAligned {
  static void* Alloc(size_t size) { return aligned_alloc(64, size); }
  static void Free(void* block) { free(block); }
};

void RegisterCopies() {
  struct Piece {
    const char* name;
    size_t bytes;
  };
  const Piece pieces[] = {{"memcpy 1 MiB into a 1 MiB block", kCopyBlock},
                          {"memcpy 1 MiB in 64 KiB pieces into a 1 MiB block", 64 << 10}};
  for (const Piece& piece : pieces) {
    std::string base = std::string("allocator/") + piece.name;
    size_t bytes = piece.bytes;
    benchmark::RegisterBenchmark((base + "/xvbase").c_str(),
                                 [bytes](benchmark::State& state) { CopyInto<Ours>(state, bytes); });
    benchmark::RegisterBenchmark((base + "/aligned_alloc(64)").c_str(),
                                 [bytes](benchmark::State& state) { CopyInto<LineAligned>(state, bytes); });
    benchmark::RegisterBenchmark((base + "/malloc").c_str(),
                                 [bytes](benchmark::State& state) { CopyInto<Glibc>(state, bytes); });
  }
}

constexpr size_t kPairSizes[] = {16, 64, 256, 1024, 4096, 100000};
constexpr size_t kThreadedPairSizes[] = {64, 1024};
constexpr int kThreadCounts[] = {1, 2, 4, 8, 14};
constexpr int kPairedThreadCounts[] = {2, 4, 8, 14};
constexpr int kWorkloadThreadCounts[] = {1, 4, 14};
static_assert(14 / 2 <= kMaxPairs, "a ring for every pair of threads");
static_assert(14 <= kMaxThreads, "a working set for every thread");

benchmark::internal::Benchmark* Threaded(benchmark::internal::Benchmark* benchmark, int threads) {
  return benchmark->Threads(threads)->UseRealTime();
}

template <class A>
void RegisterFor() {
  if (!A::Available()) return;
  std::string impl = std::string("/") + A::kName;
  for (size_t size : kPairSizes) {
    benchmark::RegisterBenchmark(("allocator/pair " + std::to_string(size) + " B" + impl).c_str(),
                                 [size](benchmark::State& state) { Pair<A>(state, size); });
  }
  benchmark::RegisterBenchmark(("allocator/mixed 8 B-8 KiB" + impl).c_str(), Mixed<A>);
  // Thread scaling: the figure is the pairs (or replacements, or blocks passed) per second of all
  // threads together.
  for (size_t size : kThreadedPairSizes) {
    for (int threads : kThreadCounts) {
      Threaded(benchmark::RegisterBenchmark(("allocator-threads/pair " + std::to_string(size) + " B" + impl).c_str(),
                                            [size](benchmark::State& state) { Pair<A>(state, size); }),
               threads);
    }
  }
  for (int threads : kThreadCounts) {
    Threaded(benchmark::RegisterBenchmark(("allocator-threads/random 8-1024 B" + impl).c_str(), RandomPair<A>),
             threads);
  }
  for (int threads : kThreadCounts) {
    Threaded(benchmark::RegisterBenchmark(("allocator-threads/larson 8-1024 B" + impl).c_str(), Larson<A>), threads)
        ->Setup(LarsonSetup)
        ->Teardown(LarsonTeardown<A>);
  }
  for (int threads : kPairedThreadCounts) {
    Threaded(benchmark::RegisterBenchmark(("allocator-threads/producer-consumer 8-1024 B" + impl).c_str(),
                                          ProducerConsumer<A>),
             threads);
  }
  for (int threads : kThreadCounts) {
    Threaded(benchmark::RegisterBenchmark(("allocator-threads/mixed 8 B-8 KiB" + impl).c_str(), Mixed<A>), threads);
  }
  for (int threads : kWorkloadThreadCounts) {
    Threaded(benchmark::RegisterBenchmark(("allocator-threads/churn 8-1024 B, successor threads" + impl).c_str(),
                                          Churn<A>),
             threads);
  }
  for (int threads : kWorkloadThreadCounts) {
    Threaded(benchmark::RegisterBenchmark(("allocator-threads/document mix" + impl).c_str(), DocumentMix<A>), threads);
  }
}

}  // namespace

int main(int argc, char** argv) {
  xvbench::ReserveStaticTlsForPrivateAllocators(argv);
  RegisterFor<Ours>();
  RegisterFor<Glibc>();
  RegisterFor<Mimalloc>();
  RegisterFor<Jemalloc>();
  RegisterCopies();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
