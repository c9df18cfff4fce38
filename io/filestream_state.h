// The record shared by a plain file stream and its clones.
#ifndef XVBASE_IO_FILESTREAM_STATE_H
#define XVBASE_IO_FILESTREAM_STATE_H

#include <cstdint>

#include "platform/platform.h"
#include "xvbase/stream.h"

struct FileState : StreamState {
  XV_DECLARE_MK_NEW_DELETE

  ~FileState() override { MKfree(m_Staging); }

  xvplat::File* m_File = nullptr;  // the open file, null while closed
  uint32_t m_AccessFlags = 0;      // read, or read and write, as opened; 0 while closed
  // Transfers to or from a caller's buffer that the kernel's copy would stall on go through here
  // (a bulk block of kFileStagingBytes, made at the first such transfer); null until then.
  unsigned char* m_Staging = nullptr;
};

constexpr uint32_t kFileStagingBytes = 256u << 10;

#endif
