// Small programs that take the library through a real process's life, one per command, each a
// plain client of the shared library: forks while threads allocate and trim, exits with threads
// still allocating, allocation in thread-exit destructors and exit handlers while the process
// exits, and other programs started while threads allocate. Exit status 0 when everything held.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xvbase.h"
#include "xvbase/std.h"

extern char** environ;

namespace {

// ---- Blocks that check themselves -------------------------------------------------------------

// A block stamped with a seed over its first bytes (all of them up to kStamped), so that a block
// handed out twice or freed under its owner shows.
constexpr uint32_t kStamped = 4096;

bool ZeroFilled(const unsigned char* bytes, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

unsigned char* MakeStamped(uint32_t size, uint32_t placement, unsigned char seed) {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(size, placement));
  if (block == nullptr) return nullptr;
  uint32_t checked = size < kStamped ? size : kStamped;
  if (!ZeroFilled(block, checked)) {
    std::fprintf(stderr, "a fresh block of %u bytes is not zero-filled\n", size);
    std::_Exit(10);
  }
  std::memset(block, seed, checked);
  return block;
}

void CheckAndFree(unsigned char* block, uint32_t size, unsigned char seed) {
  if (block == nullptr) return;
  uint32_t checked = size < kStamped ? size : kStamped;
  for (uint32_t i = 0; i < checked; ++i) {
    if (block[i] != seed) {
      std::fprintf(stderr, "a block of %u bytes lost its contents\n", size);
      std::_Exit(11);
    }
  }
  MKfree(block);
}

// Pool sizes mostly, some heap sizes, and virtual-memory sizes up to `largest`.
uint32_t RandomSize(std::mt19937& random, uint32_t largest) {
  uint32_t kind = random() % 100;
  if (kind < 70) return 1 + random() % 1024;
  if (kind < 90) return 1025 + random() % 30000;
  return 65520 + random() % (largest - 65520);
}

const uint32_t kPlacements[] = {MKA_AUTO, MKA_POOL, MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL};

// One round of work: random blocks made, some reallocated, all checked and freed.
void AllocatorRound(std::mt19937& random, uint32_t largest, int count) {
  struct Held {
    unsigned char* block;
    uint32_t size;
    unsigned char seed;
  };
  // In the library's own pools, as a client's containers would be: nothing of it is then the C
  // heap's memory held by a thread that a forked child does not have (a leak checker in a child
  // that exits would report that memory).
  std::vector<Held, xvbase::Allocator<Held>> held;
  held.reserve(count);
  for (int i = 0; i < count; ++i) {
    uint32_t size = RandomSize(random, largest);
    unsigned char seed = static_cast<unsigned char>(1 + random() % 250);
    uint32_t placement = kPlacements[random() % 5];
    unsigned char* block = MakeStamped(size, placement, seed);
    if (block == nullptr) continue;
    if (random() % 4 == 0) {
      uint32_t newSize = RandomSize(random, largest);
      unsigned char* moved = static_cast<unsigned char*>(MKreallocI(block, newSize, 0));
      if (moved != nullptr) {
        uint32_t kept = size < newSize ? size : newSize;
        if (kept > kStamped) kept = kStamped;
        for (uint32_t b = 0; b < kept; ++b) {
          if (moved[b] != seed) {
            std::fprintf(stderr, "a reallocation lost the block's contents\n");
            std::_Exit(12);
          }
        }
        uint32_t stamp = newSize < kStamped ? newSize : kStamped;
        std::memset(moved, seed, stamp);
        block = moved;
        size = newSize;
      }
    }
    held.push_back(Held{block, size, seed});
  }
  for (const Held& h : held) CheckAndFree(h.block, h.size, h.seed);
}

std::atomic<bool> g_Stop{false};

void SleepMicroseconds(long microseconds) {
  struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
  nanosleep(&pause, nullptr);
}

// Threads that allocate until told to stop (or, detached, until the process ends).
std::vector<std::thread> StartAllocators(int count, uint32_t largest, bool detach) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    std::thread thread([t, largest] {
      std::mt19937 random(1234 + t);
      while (!g_Stop.load(std::memory_order_relaxed)) AllocatorRound(random, largest, 24);
    });
    if (detach) {
      thread.detach();
    } else {
      threads.push_back(std::move(thread));
    }
  }
  return threads;
}

// ---- fork: children of a process whose threads allocate and trim must never hang -------------

constexpr int kForks = 200;
constexpr int kExitedThreads = 64;
constexpr long kChildLimitMicroseconds = 5 * 1000 * 1000;

// What a child does: a new thread allocates (16 bytes, as a program would, then every size), the
// child's own thread does too, and the error texts answer; then the child exits either way.
// Without threads (where an emulator cannot start one in a child of a threaded process) the
// child's own thread does the new thread's work.
int ChildWork(int index, bool withThread) {
  bool ok = true;
  auto newThreadsWork = [&] {
    void* block = MKallocI(16, MKA_AUTO);
    ok = block != nullptr && ZeroFilled(static_cast<unsigned char*>(block), 16);
    MKfree(block);
    std::mt19937 random(index);
    AllocatorRound(random, 200000, 64);
  };
  if (withThread) {
    std::thread(newThreadsWork).join();
  } else {
    newThreadsWork();
  }
  std::mt19937 random(index + 1000);
  AllocatorRound(random, 200000, 64);
  char text[64];
  ok = ok && FormatError(XVMakeResult(SEV_FAILURE, FAC_COMMON, ERR_OUT_OF_MEMORY), ERRLOOKUP_MESSAGE, text,
                         sizeof text) > 0;
  MKOptimizeSmallBlockUsage(0);
  return ok ? 0 : 20;
}

// Waits for a child within the limit; a child still running then is killed and counts as hung.
bool ChildEndsInTime(pid_t child, int* status) {
  for (long waited = 0; waited < kChildLimitMicroseconds; waited += 200) {
    pid_t done = waitpid(child, status, WNOHANG);
    if (done == child) return true;
    SleepMicroseconds(200);
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

int ForkStorm(bool childThreads) {
  // Threads that ran and exited: their pools are left behind, some with blocks still in use.
  std::vector<void*> kept;
  std::vector<std::thread> exited;
  std::vector<std::vector<void*>> leftovers(kExitedThreads);
  for (int t = 0; t < kExitedThreads; ++t) {
    exited.emplace_back([t, &leftovers] {
      std::mt19937 random(t);
      AllocatorRound(random, 200000, 16);
      for (int i = 0; i < 8; ++i) leftovers[t].push_back(MKallocI(1 + random() % 1024, MKA_AUTO));
    });
  }
  for (std::thread& thread : exited) thread.join();

  std::thread trimmer([] {
    while (!g_Stop.load(std::memory_order_relaxed)) MKOptimizeSmallBlockUsage(0);
  });
  std::vector<std::thread> allocators = StartAllocators(4, 200000, false);

  int hung = 0, failed = 0;
  for (int i = 0; i < kForks; ++i) {
    pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      ++failed;
      break;
    }
    if (child == 0) {
      int result = ChildWork(i, childThreads);
      // Half the children leave through the exit handlers, as a program's main returning would.
      if (i % 2 == 0) std::exit(result);
      std::_Exit(result);
    }
    int status = 0;
    if (!ChildEndsInTime(child, &status)) {
      ++hung;
      break;  // one is enough: the others would only take their time limits too
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  g_Stop = true;
  trimmer.join();
  for (std::thread& thread : allocators) thread.join();
  for (std::vector<void*>& blocks : leftovers) {
    for (void* block : blocks) MKfree(block);
  }
  std::printf("%d forks: %d children hung, %d failed\n", kForks, hung, failed);
  std::fflush(stdout);
  return hung == 0 && failed == 0 ? 0 : 1;
}

// ---- other programs started while threads allocate ---------------------------------------------

int WaitStatus(pid_t child) {
  int status = 0;
  if (!ChildEndsInTime(child, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int StartPrograms() {
  std::vector<std::thread> allocators = StartAllocators(4, 200000, false);
  std::thread trimmer([] {
    while (!g_Stop.load(std::memory_order_relaxed)) MKOptimizeSmallBlockUsage(0);
  });
  int wrong = 0;
  char trueProgram[] = "/bin/true";
  char* arguments[] = {trueProgram, nullptr};
  for (int i = 0; i < 20; ++i) {
    pid_t spawned = 0;
    if (posix_spawn(&spawned, trueProgram, nullptr, nullptr, arguments, environ) != 0 || WaitStatus(spawned) != 0) {
      ++wrong;
    }
    int status = std::system("exit 3");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) ++wrong;
    pid_t forked = fork();
    if (forked == 0) {
      execv(trueProgram, arguments);
      std::_Exit(127);
    }
    if (forked < 0 || WaitStatus(forked) != 0) ++wrong;
  }
  g_Stop = true;
  for (std::thread& thread : allocators) thread.join();
  trimmer.join();
  std::printf("posix_spawn, system, fork+exec: %d wrong\n", wrong);
  return wrong == 0 ? 0 : 1;
}

// ---- exit while threads allocate -----------------------------------------------------------------

// main returns (through std::exit) while detached threads keep allocating: pool blocks and
// 100000-byte blocks, or random sizes up to 200 KB.
int ExitWhileAllocating(uint32_t largest) {
  StartAllocators(4, largest, true);
  SleepMicroseconds(20000);
  return 0;
}

// Thread-local objects whose destructors free a block made earlier and allocate new ones, on
// detached threads that end while the process exits; an exit handler that does the same; threads
// that allocate on while the library's clean-up runs; and a library finalised after it
// (late_user.cpp) whose destructor frees and allocates on the exiting thread.
struct LateUser {
  unsigned char* block = nullptr;
  uint32_t size = 0;
  void Make(uint32_t bytes) {
    size = bytes;
    block = MakeStamped(size, MKA_AUTO, 0x6D);
  }
  ~LateUser() {
    CheckAndFree(block, size, 0x6D);
    std::mt19937 random(size);
    AllocatorRound(random, 200000, 8);
  }
};

thread_local LateUser t_LateUser;

unsigned char* g_AtExitBlock = nullptr;

void AtExitUser() {
  CheckAndFree(g_AtExitBlock, 3000, 0x21);
  std::mt19937 random(7);
  AllocatorRound(random, 200000, 32);
}

extern "C" bool life_late_user_keep(void* (*allocate)(uint32_t, uint32_t), void (*release)(void*));

int ExitWithLateUsers() {
  if (!life_late_user_keep(MKallocI, MKfree)) return 3;
  g_AtExitBlock = MakeStamped(3000, MKA_AUTO, 0x21);
  std::atexit(AtExitUser);
  // A spawner keeps starting short detached threads, so that some end during the exit.
  std::thread([] {
    for (uint32_t i = 0;; ++i) {
      std::thread([i] {
        t_LateUser.Make(8 + i % 150000);
        std::mt19937 random(i);
        AllocatorRound(random, 200000, 4);
      }).detach();
      SleepMicroseconds(100);
    }
  }).detach();
  // Some that allocate on through the library's clean-up and after it.
  for (int t = 0; t < 3; ++t) {
    std::thread([t] {
      std::mt19937 random(99 + t);
      for (;;) AllocatorRound(random, 200000, 4);
    }).detach();
  }
  SleepMicroseconds(15000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "fork") return ForkStorm(!(argc > 2 && std::string(argv[2]) == "--children-without-threads"));
  if (command == "spawn") return StartPrograms();
  if (command == "exit-threads") return ExitWhileAllocating(100001);
  if (command == "exit-random") return ExitWhileAllocating(200000);
  if (command == "exit-late-users") return ExitWithLateUsers();
  std::fprintf(stderr, "usage: %s fork [--children-without-threads] | spawn | exit-threads | exit-random | exit-late-users\n",
               argv[0]);
  return 2;
}
