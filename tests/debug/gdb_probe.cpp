// The program the gdb printer test stops in: strings, bit sets and result codes in known states.
#include <cstdint>

#include "xvbase.h"

// The test's breakpoint; the caller's frame holds the values to print.
__attribute__((noinline)) void Inspect() { asm volatile(""); }

// The fields of a string that was never constructed, for the printer to refuse.
struct NotAString {
  const void* data;
  int32_t length;
  int32_t capacity;
};

// Built without optimisation, so every local stays in its frame until the end.
int main() {
  DStringW noBuffer;
  DStringW emptyWithBuffer(10);
  DStringW path("/tmp/caf\xc3\xa9 \"notes\"\n.txt", -1);
  DStringW lone;
  const unsigned short loneSurrogate[] = {'a', 0xD800, 'b', 0};
  lone.Copy(loneSurrogate, -1);
  DString narrow("hello, xvbase", -1);
  DString strayByte("ok\xff", -1);
  DString digits;
  digits.Format("%s", "0123456789");

  [[maybe_unused]] NotAString lengthPastCapacity = {reinterpret_cast<const void*>(0x1000), 5, 3};
  [[maybe_unused]] NotAString unreadable = {reinterpret_cast<const void*>(0x10), 2, 8};

  DBitSet bits;
  bits.SetSize(64);
  bits.Fill(1, 30, 5);
  bits.Set(3, 1);
  bits.Set(63, 1);
  DBitSet emptyBits;
  DBitSet clearBits;
  clearBits.SetSize(10);

  [[maybe_unused]] HRESULT hr = E_OUTOFMEMORY;
  [[maybe_unused]] HRESULT ok = S_OK;
  [[maybe_unused]] int32_t rc = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_OUT_OF_MEMORY);
  [[maybe_unused]] int32_t osError = RC_FROM_SYSTEM(2);
  DSizedMemoryBlock stream;
  stream.Create(0, 0);
  [[maybe_unused]] int64_t seekPastEnd = stream.Seek(XVIO_SEEK_BEGIN, 100);

  Inspect();
  return 0;
}
