// DString: the narrow string class.
#ifndef XVBASE_DSTRING_H
#define XVBASE_DSTRING_H

#endif
