// A plug-in that uses the library as plug-ins do: it reads a temporary mapped file (the read is a
// guarded copy, which installs the library's fault handler) and leaves pool blocks behind for the
// unload to give back.
#include <cstdint>
#include <cstring>

#include "xvbase.h"

extern "C" __attribute__((visibility("default"))) int life_plugin_use(uint32_t blocks) {
  DTempFile file;
  if (file.Create(nullptr, nullptr, nullptr) < 0) return 1;
  char written[100];
  std::memset(written, 0x4B, sizeof written);
  char read[100] = {};
  if (file.Write(written, sizeof written) != sizeof written || file.Seek(0, 0) != 0 ||
      file.Read(read, sizeof read) != sizeof read || std::memcmp(read, written, sizeof read) != 0) {
    return 2;
  }
  for (uint32_t i = 0; i < blocks; ++i) {
    char* block = static_cast<char*>(MKallocI(1024, MKA_AUTO));
    if (block == nullptr) return 3;
    block[0] = 1;  // left to the unload
  }
  return 0;
}
