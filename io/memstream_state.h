// The record shared by the memory streams and their clones.
#ifndef XVBASE_IO_MEMSTREAM_STATE_H
#define XVBASE_IO_MEMSTREAM_STATE_H

#include <cstdint>

#include "xvbase/stream.h"

struct MemoryBlockState : StreamState {
  XV_DECLARE_MK_NEW_DELETE

  unsigned char* m_Block = nullptr;  // first byte of the block, null while closed
  uint32_t m_AccessFlags = 0;        // as Create allowed (fixed); always read and write (sized)
};

#endif
