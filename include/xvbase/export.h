/// @file
/// Marks the declarations that make up the library's exported interface; everything else is hidden.
#ifndef XVBASE_EXPORT_H
#define XVBASE_EXPORT_H

/// Gives a declaration default visibility, so that the shared library exports it.
#define XVBASE_API __attribute__((visibility("default")))

#endif
