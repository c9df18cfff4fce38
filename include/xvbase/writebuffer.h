// XVIO_WriteBuffer: gathers small writes to a stream into large ones.
#ifndef XVBASE_WRITEBUFFER_H
#define XVBASE_WRITEBUFFER_H

#endif
