// DFrameBuffer: the frame-buffer contract, its lock table and band copy.
#ifndef XVBASE_FRAMEBUFFER_H
#define XVBASE_FRAMEBUFFER_H

#endif
