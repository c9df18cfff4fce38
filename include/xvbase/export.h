// Marks the declarations that make up the library's exported interface; everything else is hidden.
#ifndef XVBASE_EXPORT_H
#define XVBASE_EXPORT_H

#define XVBASE_API __attribute__((visibility("default")))

#endif
