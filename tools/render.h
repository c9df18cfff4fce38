// The picture rendered into a frame buffer on several threads: the frame buffer is locked band by
// band (two bands at a time, so that no thread waits at a band's end) and the rows of the locked
// bands are shared out among the threads. Only the calling thread locks and unlocks; the others
// fill rows of the lock buffers. The pixels do not depend on the number of threads.
#ifndef XVTOOL_RENDER_H
#define XVTOOL_RENDER_H

#include <cstdint>

#include "tools/mandelbrot.h"
#include "xvbase/callback.h"
#include "xvbase/framebuffer.h"

namespace xvtool {

// The processors this process may run on (at least 1).
uint32_t UsableProcessors();

// Renders every row of `frame` (whose geometry is the picture's) in bands of frame.GetMaxRows(0)
// rows on `threads` threads. `progress` is started with the number of bands and ticked once per
// band written. Returns 0, the frame buffer's failure, or kToolAborted when a signal arrived.
int32_t RenderInParallel(DFrameBuffer& frame, const Mandelbrot& picture, uint32_t threads, DCallback& progress);

}  // namespace xvtool

#endif
