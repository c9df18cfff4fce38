/// @file
/// The xvbase library: include this to get every public header.
#ifndef XVBASE_H
#define XVBASE_H

#include "xvbase/allocator.h"
#include "xvbase/bitset.h"
#include "xvbase/callback.h"
#include "xvbase/comstream.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"
#include "xvbase/errors.h"
#include "xvbase/export.h"
#include "xvbase/filestream.h"
#include "xvbase/framebuffer.h"
#include "xvbase/locks.h"
#include "xvbase/mappedfile.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"
#include "xvbase/memstream.h"
#include "xvbase/module.h"
#include "xvbase/numbers.h"
#include "xvbase/stream.h"
#include "xvbase/system.h"
#include "xvbase/tempfile.h"
#include "xvbase/trace.h"
#include "xvbase/utf8.h"
#include "xvbase/wintypes.h"
#include "xvbase/writebuffer.h"

#endif
