// The thread-exit notice on POSIX: a thread-specific key whose destructor runs on each thread's
// way out for the threads that set a value.
#include <pthread.h>

#include "platform/platform.h"

namespace xvplat {
namespace {

pthread_key_t g_Key;
bool g_Installed = false;

}  // namespace

bool ThreadExitNoticeInstall(void (*onExit)(void* value)) {
  if (g_Installed) return true;
  g_Installed = pthread_key_create(&g_Key, onExit) == 0;
  return g_Installed;
}

bool ThreadExitNoticeRequest(void* value) { return g_Installed && pthread_setspecific(g_Key, value) == 0; }

void ThreadExitNoticeRemove() {
  if (!g_Installed) return;
  pthread_key_delete(g_Key);
  g_Installed = false;
}

}  // namespace xvplat
