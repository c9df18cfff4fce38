// Unloads the library while threads that allocated from it are still alive, lets them exit
// afterwards, then loads it again and does the same with a thread that outlived the first load.
// Exits 0 when every step worked; a thread-exit hook left behind would crash the exiting threads.
#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Allocator {
  void* (*alloc)(uint32_t, uint32_t) = nullptr;
  void (*free)(void*) = nullptr;
  void (*trim)(int32_t) = nullptr;
};

// The exported functions by their C++ names: MKallocI(uint32_t, uint32_t), MKfree(void*),
// MKOptimizeSmallBlockUsage(int32_t).
bool Resolve(void* library, Allocator* allocator) {
  allocator->alloc = reinterpret_cast<void* (*)(uint32_t, uint32_t)>(dlsym(library, "_Z8MKallocIjj"));
  allocator->free = reinterpret_cast<void (*)(void*)>(dlsym(library, "_Z6MKfreePv"));
  allocator->trim = reinterpret_cast<void (*)(int32_t)>(dlsym(library, "_Z25MKOptimizeSmallBlockUsagei"));
  return allocator->alloc && allocator->free && allocator->trim;
}

// Threads park here between steps.
class Gate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> guard(m_Lock);
    ++m_Arrived;
    m_Changed.notify_all();
  }
  void WaitArrivals(int count) {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Changed.wait(guard, [&] { return m_Arrived >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Open = true;
    m_Changed.notify_all();
  }
  void WaitOpen() {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Changed.wait(guard, [&] { return m_Open; });
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  int m_Arrived = 0;
  bool m_Open = false;
};

// Pool blocks of several classes, a heap block and a virtual-memory block; the direct blocks and
// half of the pool blocks are freed again, the rest are left to the unload.
bool Work(const Allocator& allocator) {
  const uint32_t sizes[] = {8, 100, 1000, 3000, 100000};
  std::vector<void*> blocks;
  for (int round = 0; round < 50; ++round) {
    for (uint32_t size : sizes) {
      void* block = allocator.alloc(size, 255);
      if (block == nullptr) return false;
      std::memset(block, 0x5A, size);
      if (size > 1024) {
        allocator.free(block);
      } else {
        blocks.push_back(block);
      }
    }
  }
  for (size_t i = 0; i < blocks.size(); i += 2) allocator.free(blocks[i]);
  return true;
}

bool Unloaded(const char* path) {
  void* probe = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (probe == nullptr) return true;
  dlclose(probe);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <shared library>\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  constexpr int kThreads = 4;

  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  Allocator first;
  if (library == nullptr || !Resolve(library, &first)) {
    std::fprintf(stderr, "load: %s\n", dlerror());
    return 1;
  }
  Gate allocated, unloaded, reloaded, done;
  bool ok = true;
  std::mutex okLock;
  auto report = [&](bool step) {
    std::lock_guard<std::mutex> guard(okLock);
    ok = ok && step;
  };
  Allocator second;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      report(Work(first));
      allocated.Arrive();
      unloaded.WaitOpen();
      // Thread 0 lives on into the second load and allocates from it too.
      if (t != 0) return;
      reloaded.WaitOpen();
      report(Work(second));
      done.Arrive();
      done.WaitOpen();
    });
  }
  allocated.WaitArrivals(kThreads);
  if (dlclose(library) != 0 || !Unloaded(path)) {
    std::fprintf(stderr, "the library stayed loaded with its threads alive\n");
    return 1;
  }
  unloaded.Open();
  for (int t = 1; t < kThreads; ++t) threads[t].join();

  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr || !Resolve(library, &second)) {
    std::fprintf(stderr, "reload: %s\n", dlerror());
    return 1;
  }
  reloaded.Open();
  std::thread fresh([&] {
    report(Work(second));
    second.trim(0);
  });
  fresh.join();
  done.WaitArrivals(1);
  if (dlclose(library) != 0 || !Unloaded(path)) {
    std::fprintf(stderr, "the reloaded library stayed loaded\n");
    return 1;
  }
  done.Open();
  threads[0].join();
  if (!ok) {
    std::fprintf(stderr, "an allocation failed\n");
    return 1;
  }
  std::puts("unloaded twice with threads alive");
  return 0;
}
