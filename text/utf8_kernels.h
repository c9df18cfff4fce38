// The vector kernels behind the UTF-8 converters: a small interface that each processor's back
// end (text/simd/<cpu>.cpp, picked by CMake) fills with what the processor can run, chosen once
// at run time. A kernel converts whole characters from the start of its input for as long as
// it can do so in wide steps and stops, at a character boundary, where the scalar converter has
// to take over (an input it does not handle, too little input or room left).
#ifndef XVBASE_TEXT_UTF8_KERNELS_H
#define XVBASE_TEXT_UTF8_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace xv {

// Characters read from the source and written to the destination.
struct Utf8Step {
  size_t read;
  size_t written;
};

struct Utf8Kernels {
  const char* name;
  // UTF-16 units to UTF-8 bytes, every unit alone (one to three bytes); room in bytes. Null: none.
  Utf8Step (*encode)(const unsigned short* from, size_t units, unsigned char* to, size_t room);
  // UTF-8 bytes to UTF-16 units by the converter's lead-byte rule; room in units. Null: none.
  // Starts at a sequence start and stops at one.
  Utf8Step (*decode)(const unsigned char* from, size_t bytes, unsigned short* to, size_t room);
};

// The kernel sets this processor can run, the best first; the last one has no kernels, so the
// converters run scalar. Fills *count.
const Utf8Kernels* Utf8KernelSets(int* count);

// The best set, chosen on first use.
const Utf8Kernels& BestUtf8Kernels();

// The converters over a given kernel set (the exported ones take the best), for the tests that
// hold every set against the scalar one.
int32_t EncodeUtf8With(const Utf8Kernels& kernels, const unsigned short* source, int32_t length,
                       unsigned char* destination, uint32_t size);
int32_t DecodeUtf8With(const Utf8Kernels& kernels, const unsigned char* source, int32_t length,
                       unsigned short* destination, uint32_t size);

}  // namespace xv

#endif
