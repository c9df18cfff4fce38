// The record shared by a plain file stream and its clones.
#ifndef XVBASE_IO_FILESTREAM_STATE_H
#define XVBASE_IO_FILESTREAM_STATE_H

#include <cstdint>

#include "platform/platform.h"
#include "xvbase/stream.h"

struct FileState : StreamState {
  XV_DECLARE_MK_NEW_DELETE

  xvplat::File* m_File = nullptr;  // the open file, null while closed
  uint32_t m_AccessFlags = 0;      // read, or read and write, as opened; 0 while closed
};

#endif
