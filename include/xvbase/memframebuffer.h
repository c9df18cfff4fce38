// Memory frame buffers: DMemFrameBuffer and DUserMemFrameBuffer.
#ifndef XVBASE_MEMFRAMEBUFFER_H
#define XVBASE_MEMFRAMEBUFFER_H

#endif
