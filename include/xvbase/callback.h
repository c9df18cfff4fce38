// Progress callbacks that nest: DCallback, DCallbackCascade and their helpers.
#ifndef XVBASE_CALLBACK_H
#define XVBASE_CALLBACK_H

#endif
