// The seek, read and seek back of RandomRead, written once for the stream base and the IStream
// adapter, which differ only in the failure they report when both the read and the seek back fail.
#ifndef XVBASE_IO_RANDOM_READ_H
#define XVBASE_IO_RANDOM_READ_H

#include <cstdint>

#include "xvbase/stream.h"

namespace xvio {

// Which failure RandomRead reports when the read fails and so does the seek back.
enum class BothFailed { kReportRead, kReportRestore };

// Reads count bytes of stream at the target of (mode, offset) and seeks back to the position it
// had. A seek back that fails is reported, over a failed seek to the target and as `report`
// says over a failed read, unless it failed only because the stream is not open.
int64_t ReadAndRestore(XVIO& stream, void* buffer, uint32_t count, int32_t mode, int64_t offset, BothFailed report);

}  // namespace xvio

#endif
