// The thread-exit notice on POSIX: a thread-specific key whose destructor runs on each thread's
// way out for the threads that set a value.
#include <pthread.h>

#include "platform/platform.h"
#include "platform/posix/failure.h"

namespace xvplat {
namespace {

pthread_key_t g_Key;
bool g_Installed = false;

}  // namespace

bool ThreadExitNoticeInstall(void (*onExit)(void* value)) {
  if (g_Installed) return true;
  int error = pthread_key_create(&g_Key, onExit);
  g_Installed = error == 0;
  return g_Installed || Fail(error);
}

bool ThreadExitNoticeRequest(void* value) {
  if (!g_Installed) return Fail(EAGAIN);
  int error = pthread_setspecific(g_Key, value);
  return error == 0 || Fail(error);
}

void ThreadExitNoticeRemove() {
  if (!g_Installed) return;
  pthread_key_delete(g_Key);
  g_Installed = false;
}

}  // namespace xvplat
