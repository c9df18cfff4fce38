// Memory streams: fixed and growable memory blocks.
#ifndef XVBASE_MEMSTREAM_H
#define XVBASE_MEMSTREAM_H

#endif
