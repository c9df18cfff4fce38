// What a command reads of an input file beyond its size: the system's files whose size says
// nothing of their contents, read to their end into memory, and the data extents of a file
// with holes.
#ifndef XVTOOL_CONTENTS_H
#define XVTOOL_CONTENTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xvbase/memstream.h"

namespace xvtool {

// True when the size `path` reports does not tell its contents: 0 while it holds bytes (most of
// /proc), or any size on the kernel's own file systems (sysfs says 4096 for a few bytes).
bool SizeIsNominal(const std::string& path, uint64_t size);

// Reads `path` to its end, at most 64 MiB (kToolUnsizedTooLarge beyond), into a memory stream
// positioned at its start. 0 or a result code.
int32_t ReadToEnd(const std::string& path, std::unique_ptr<DSizedMemoryBlock>& contents);

// A run of bytes that holds data; the gaps between runs are holes, which read as zeros.
struct Extent {
  int64_t offset;
  int64_t length;
};

// The data of the first `size` bytes of `path`, run by run (one run for a file system that does
// not tell its holes). 0 or the system error's code.
int32_t DataExtents(const std::string& path, int64_t size, std::vector<Extent>& extents);

}  // namespace xvtool

#endif
