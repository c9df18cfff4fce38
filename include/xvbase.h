// The xvbase library: include this to get every public header.
#ifndef XVBASE_H
#define XVBASE_H

#include "xvbase/allocator.h"
#include "xvbase/errors.h"
#include "xvbase/export.h"
#include "xvbase/locks.h"
#include "xvbase/system.h"
#include "xvbase/trace.h"
#include "xvbase/wintypes.h"

#endif
