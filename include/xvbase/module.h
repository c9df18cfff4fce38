// Module paths and the library loader that searches the calling module's folder.
#ifndef XVBASE_MODULE_H
#define XVBASE_MODULE_H

#endif
