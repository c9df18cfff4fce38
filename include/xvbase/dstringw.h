// DStringW: the wide (UTF-16) string class, with searching, trimming and splitting.
#ifndef XVBASE_DSTRINGW_H
#define XVBASE_DSTRINGW_H

#endif
