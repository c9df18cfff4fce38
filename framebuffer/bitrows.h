// Rows of 1-bit pixels that start inside a byte: moving them to a byte boundary and merging them
// back, shared by the memory and file kinds of frame buffer.
#ifndef XVBASE_FRAMEBUFFER_BITROWS_H
#define XVBASE_FRAMEBUFFER_BITROWS_H

#include <cstdint>

namespace xvfb {

// Bytes that `width` pixels touch when the first lies `shift` bits into a byte.
inline uint32_t TouchedBytes(uint32_t width, uint32_t shift) {
  return static_cast<uint32_t>((uint64_t{shift} + width + 7) / 8);
}

// Writes `length` bytes to dst holding the pixels that begin `shift` (1..7) bits into src[0], the
// first in the most significant bit of dst[0]. Only the first `available` bytes of src are read;
// bits that would come from beyond them are 0.
void ShiftRowOut(const uint8_t* src, uint32_t shift, uint32_t length, uint32_t available, uint8_t* dst);

// Clears the bits of a row's last byte that lie beyond `width` pixels.
void ClearBeyondWidth(uint8_t* row, uint32_t width);

// Puts `width` pixels from src (the first in the most significant bit of src[0]) into dst starting
// `shift` (1..7) bits into dst[0]; the other bits of the touched bytes keep their values.
void MergeRowIn(const uint8_t* src, uint32_t width, uint32_t shift, uint8_t* dst);

}  // namespace xvfb

#endif
