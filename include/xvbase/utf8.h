// Conversion between UTF-16 text and UTF-8 bytes.
#ifndef XVBASE_UTF8_H
#define XVBASE_UTF8_H

#endif
