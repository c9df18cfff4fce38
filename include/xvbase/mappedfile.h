// DMappedFile: a stream over a file through a moving mapped window.
#ifndef XVBASE_MAPPEDFILE_H
#define XVBASE_MAPPEDFILE_H

#endif
