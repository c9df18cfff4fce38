// Number parsing from narrow and wide texts.
#ifndef XVBASE_NUMBERS_H
#define XVBASE_NUMBERS_H

#endif
