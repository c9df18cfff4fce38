// Developer diagnostics on POSIX: standard error for the debugger output, XVBASE_ASSERTS_LOG for
// the assertion-log setting, and the terminal for the assertion dialog.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/system_calls.h"

namespace xvplat {
namespace {

constexpr const char kAssertLogVariable[] = "XVBASE_ASSERTS_LOG";

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = g_SystemCalls.write(fd, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

// Each text is one entry of the output, as a debugger shows it: a text without a line end gets
// one, written together with it so that entries from different threads do not interleave.
void DebugOutput(const char* text) {
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') return WriteAll(STDERR_FILENO, text, length);
  char lineEnd = '\n';
  struct iovec parts[2] = {{const_cast<char*>(text), length}, {&lineEnd, 1}};
  ssize_t written = g_SystemCalls.writev(STDERR_FILENO, parts, 2);
  if (written < 0 || static_cast<size_t>(written) > length) return;
  WriteAll(STDERR_FILENO, text + written, length - static_cast<size_t>(written));
  WriteAll(STDERR_FILENO, &lineEnd, 1);
}

bool ReadAssertLogSetting(char* buffer, size_t size) {
  const char* value = std::getenv(kAssertLogVariable);
  if (value == nullptr || value[0] == '\0' || size == 0) return false;
  size_t length = std::strlen(value);
  if (length >= size) return false;
  std::memcpy(buffer, value, length + 1);
  return true;
}

bool AppendToFile(const char* path, const char* bytes, size_t length) {
  int fd = g_SystemCalls.open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Fail();
  WriteAll(fd, bytes, length);
  return g_SystemCalls.close(fd) == 0 || Fail();
}

AssertChoice AskAssertChoice(const char* message, const char* caption) {
  if (!isatty(STDERR_FILENO)) return AssertChoice::Retry;
  int tty = g_SystemCalls.open("/dev/tty", O_RDWR | O_CLOEXEC, 0);
  if (tty < 0) return AssertChoice::Retry;
  char prompt[64];
  std::snprintf(prompt, sizeof prompt, "\n[%s] a=Abort, r=Retry (default), i=Ignore? ", caption);
  WriteAll(tty, message, std::strlen(message));
  WriteAll(tty, prompt, std::strlen(prompt));
  char answer[16] = {0};
  ssize_t got = g_SystemCalls.read(tty, answer, sizeof answer - 1);
  g_SystemCalls.close(tty);
  if (got <= 0) return AssertChoice::Retry;
  if (answer[0] == 'a' || answer[0] == 'A') return AssertChoice::Abort;
  if (answer[0] == 'i' || answer[0] == 'I') return AssertChoice::Ignore;
  return AssertChoice::Retry;
}

// Written as one entry: "caption: message" and a line end.
void ShowDeveloperMessage(const char* message, const char* caption) {
  char separator[] = ": ";
  char lineEnd[] = "\n";
  struct iovec parts[4] = {{const_cast<char*>(caption), std::strlen(caption)},
                           {separator, 2},
                           {const_cast<char*>(message), std::strlen(message)},
                           {lineEnd, 1}};
  ssize_t written = g_SystemCalls.writev(STDERR_FILENO, parts, 4);
  (void)written;  // nothing to do about a failed diagnostic
}

void DebugBreak() { std::raise(SIGTRAP); }

}  // namespace xvplat
