// IStream and DIStreamBlock: COM-style streams read and written through XVIO.
#ifndef XVBASE_COMSTREAM_H
#define XVBASE_COMSTREAM_H

#endif
