// Allocator family: MKallocI / MKfree beside glibc calloc / free, mimalloc mi_zalloc / mi_free and
// jemalloc calloc / free, for fixed-size pairs, a mixed working set, and 1, 2 and 4 threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "xvbase/allocator.h"

namespace {

struct Ours {
  static constexpr const char* kName = "xvbase";
  static bool Available() { return true; }
  static void* Alloc(size_t size) { return MKallocI(static_cast<uint32_t>(size), MKA_AUTO); }
  static void Free(void* block) { MKfree(block); }
};

struct Glibc {
  static constexpr const char* kName = "glibc";
  static bool Available() { return true; }
  static void* Alloc(size_t size) { return calloc(1, size); }
  static void Free(void* block) { free(block); }
};

struct Mimalloc {
  static constexpr const char* kName = "mimalloc";
  static bool Available() { return bool(xvbench::Mimalloc()); }
  static void* Alloc(size_t size) { return xvbench::Mimalloc().zeroed(size); }
  static void Free(void* block) { xvbench::Mimalloc().release(block); }
};

struct Jemalloc {
  static constexpr const char* kName = "jemalloc";
  static bool Available() { return bool(xvbench::Jemalloc()); }
  static void* Alloc(size_t size) { return xvbench::Jemalloc().zeroed(size); }
  static void Free(void* block) { xvbench::Jemalloc().release(block); }
};

// Writing a byte keeps the pair from being elided and makes each allocator hand out real memory.
void Touch(void* block) {
  benchmark::DoNotOptimize(block);
  static_cast<volatile unsigned char*>(block)[0] = 1;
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

// The mixed workload: a working set of live blocks in which a random block is replaced by one of
// a random size, log-uniform from 8 bytes to 8 KiB, so that pooled and direct paths both run.
constexpr size_t kLiveBlocks = 1024;
constexpr size_t kPlanLength = 1 << 16;

struct MixedPlan {
  std::vector<uint32_t> sizes;
  std::vector<uint16_t> slots;
};

const MixedPlan& Plan() {
  static const MixedPlan plan = [] {
    MixedPlan result;
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> exponent(3.0, 13.0);
    std::uniform_int_distribution<int> slot(0, kLiveBlocks - 1);
    for (size_t i = 0; i < kPlanLength; ++i) {
      result.sizes.push_back(static_cast<uint32_t>(std::exp2(exponent(random))));
      result.slots.push_back(static_cast<uint16_t>(slot(random)));
    }
    return result;
  }();
  return plan;
}

template <class A>
void Mixed(benchmark::State& state) {
  const MixedPlan& plan = Plan();
  std::vector<void*> live(kLiveBlocks, nullptr);
  size_t step = (static_cast<size_t>(state.thread_index()) * 7919) % kPlanLength;
  for (auto _ : state) {
    void*& slot = live[plan.slots[step]];
    A::Free(slot);
    slot = A::Alloc(plan.sizes[step]);
    Touch(slot);
    step = (step + 1) % kPlanLength;
  }
  for (void* block : live) A::Free(block);
  state.SetItemsProcessed(state.iterations());
}

constexpr size_t kPairSizes[] = {16, 64, 256, 1024, 4096, 100000};
constexpr size_t kThreadedPairSizes[] = {64, 1024};
constexpr int kThreadCounts[] = {1, 2, 4};

template <class A>
void RegisterFor() {
  if (!A::Available()) return;
  std::string impl = std::string("/") + A::kName;
  for (size_t size : kPairSizes) {
    benchmark::RegisterBenchmark(("allocator/pair " + std::to_string(size) + " B" + impl).c_str(),
                                 [size](benchmark::State& state) { Pair<A>(state, size); });
  }
  benchmark::RegisterBenchmark(("allocator/mixed 8 B-8 KiB" + impl).c_str(), Mixed<A>);
  // Thread scaling: each thread runs the same loop; the figure is the pairs per second of all.
  for (size_t size : kThreadedPairSizes) {
    for (int threads : kThreadCounts) {
      benchmark::RegisterBenchmark(("allocator-threads/pair " + std::to_string(size) + " B" + impl).c_str(),
                                   [size](benchmark::State& state) { Pair<A>(state, size); })
          ->Threads(threads)
          ->UseRealTime();
    }
  }
  for (int threads : kThreadCounts) {
    benchmark::RegisterBenchmark(("allocator-threads/mixed 8 B-8 KiB" + impl).c_str(), Mixed<A>)
        ->Threads(threads)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  xvbench::ReserveStaticTlsForPrivateAllocators(argv);
  RegisterFor<Ours>();
  RegisterFor<Glibc>();
  RegisterFor<Mimalloc>();
  RegisterFor<Jemalloc>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
