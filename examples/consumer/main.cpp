// Writes into a growable memory stream, reads it back and explains a failure with FormatError.
#include <cstdio>
#include "xvbase.h"

int main() {
  DSizedMemoryBlock stream;  // a stream that grows in memory as it is written
  if (stream.Create(0, 0) < 0 || stream.Write("hello, xvbase", 13) != 13) return 1;
  char text[16] = {}, message[128];
  stream.RandomRead(text, 13, XVIO_SEEK_BEGIN, 0);
  FormatError(XVIOCode(stream.Seek(XVIO_SEEK_BEGIN, 100)), ERRLOOKUP_MESSAGE, message, sizeof message);
  std::printf("read back \"%s\"; seeking past the end: %s\n", text, message);
}
