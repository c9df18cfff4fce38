// DTempFile: a uniquely named temporary file stream, deleted on close.
#ifndef XVBASE_TEMPFILE_H
#define XVBASE_TEMPFILE_H

#endif
