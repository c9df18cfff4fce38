/// @file
/// Module paths and the library loader that searches the calling module's folder.
///
/// A module handle (HINSTANCE) is the address at which a module's file is mapped. Null names the
/// executable, as does the executable's own handle. Paths use '/' as separator.
#ifndef XVBASE_MODULE_H
#define XVBASE_MODULE_H

#include "xvbase/dstringw.h"
#include "xvbase/export.h"
#include "xvbase/wintypes.h"

/// The full path of the file the module was loaded from, of any length; an empty string when it
/// is unknown or memory runs out.
XVBASE_API DStringW GetModuleFilePath(HINSTANCE module);

/// That path without its last '/' and what follows (so without a trailing separator); a string
/// without a buffer when the path is empty or holds no '/'.
XVBASE_API DStringW GetModuleDirectoryPath(HINSTANCE module);

/// Loads a shared library and returns its handle, or null (the last-error value tells why). Every
/// relative name is taken from the folder of `module` (null: the executable), as if that folder
/// were the current directory: "sub/lib.so" and "./lib.so" name files in that folder only, and a
/// plain file name not found there goes on to the system's normal search. When the module's
/// folder is not known, the name is loaded as it stands. The process's current directory is never
/// changed, so other threads are not affected. Each successful load counts one use;
/// FreeLoadedLibrary gives it back.
XVBASE_API HINSTANCE SecureLoadLibrary(const unsigned short* libFileName, HINSTANCE module);

/// Gives back one use of a library that SecureLoadLibrary loaded: nonzero, or 0 for a handle that
/// names no loaded library (or the executable).
XVBASE_API BOOL FreeLoadedLibrary(HINSTANCE module);

/// The address of an exported symbol of a loaded module (null: the executable), or null.
XVBASE_API void* GetModuleSymbol(HINSTANCE module, const char* name);

/// The handle of the module whose mapped file holds `address`; null when none does.
XVBASE_API HINSTANCE GetModuleHandleOfAddress(const void* address);

/// The handle of this library's own module (libxvbase.so, or the program it is linked into).
XVBASE_API HINSTANCE GetXVBaseModuleHandle();

/// The handle of the module that calls it: each module compiling this header gets its own copy
/// (internal linkage), anchored in its own data.
static inline HINSTANCE GetCallingModuleHandle() {
  static const char anchor = 0;
  return GetModuleHandleOfAddress(&anchor);
}

#endif
