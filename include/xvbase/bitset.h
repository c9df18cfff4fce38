// DBitSet: a set of flags of any size.
#ifndef XVBASE_BITSET_H
#define XVBASE_BITSET_H

#endif
