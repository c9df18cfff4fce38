// The library's load and unload hooks: the start-up sequence runs from one constructor before
// any C++ static initialiser of the library, and the clean-up from one destructor after them.
#include "runtime/startup.h"

__attribute__((constructor(101))) static void XVLibraryLoad() { xv::LibraryAttach(); }

__attribute__((destructor(101))) static void XVLibraryUnload() { xv::LibraryDetach(); }
