// XVIO: the abstract byte stream, its 64-bit results and the state shared by clones.
#ifndef XVBASE_STREAM_H
#define XVBASE_STREAM_H

#endif
