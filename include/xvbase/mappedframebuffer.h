// DMappedFrameBuffer: a raster kept in a scratch file, locked within a budget.
#ifndef XVBASE_MAPPEDFRAMEBUFFER_H
#define XVBASE_MAPPEDFRAMEBUFFER_H

#endif
