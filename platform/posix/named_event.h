// Where the POSIX back end keeps a named event: a file per name in the user's runtime folder, on
// which every process that holds the event holds a shared file lock. The tests look there to see
// whether a name is held (tests/support/platform_probes.h).
#ifndef XVBASE_PLATFORM_POSIX_NAMED_EVENT_H
#define XVBASE_PLATFORM_POSIX_NAMED_EVENT_H

#include <cstddef>

namespace xvplat {

// The path of the file of the event `name`, copied terminated into path; false when the name
// holds a '/' or the path does not fit.
bool NamedEventPath(const char* name, char* path, size_t size);

}  // namespace xvplat

#endif
