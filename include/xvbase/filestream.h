// DReadWriteFile: a stream over a plain file.
#ifndef XVBASE_FILESTREAM_H
#define XVBASE_FILESTREAM_H

#endif
