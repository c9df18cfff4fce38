// Shifting 1-bit rows to a byte boundary and merging them back.
#include "framebuffer/bitrows.h"

namespace xvfb {

void ShiftRowOut(const uint8_t* src, uint32_t shift, uint32_t length, uint32_t available, uint8_t* dst) {
  for (uint32_t j = 0; j < length; ++j) {
    uint32_t high = j < available ? static_cast<uint32_t>(src[j]) << shift : 0;
    uint32_t low = j + 1 < available ? src[j + 1] >> (8 - shift) : 0;
    dst[j] = static_cast<uint8_t>(high | low);
  }
}

void ClearBeyondWidth(uint8_t* row, uint32_t width) {
  uint32_t tail = width % 8;
  if (tail != 0) row[width / 8] &= static_cast<uint8_t>(0xFFu << (8 - tail));
}

void MergeRowIn(const uint8_t* src, uint32_t width, uint32_t shift, uint8_t* dst) {
  uint32_t sourceBytes = (width + 7) / 8;
  uint32_t end = shift + width;  // one past the last pixel, in bits from dst[0]
  uint32_t touched = TouchedBytes(width, shift);
  for (uint32_t k = 0; k < touched; ++k) {
    // Byte k of dst holds pixels k*8 - shift .. k*8 - shift + 7 of src.
    uint32_t value = k == 0 ? src[0] >> shift : static_cast<uint32_t>(src[k - 1]) << (8 - shift);
    if (k > 0 && k < sourceBytes) value |= src[k] >> shift;
    uint32_t from = k == 0 ? shift : 0;
    uint32_t to = end < k * 8 + 8 ? end - k * 8 : 8;
    uint32_t mask = (0xFFu >> from) & (0xFFu << (8 - to));
    dst[k] = static_cast<uint8_t>((dst[k] & ~mask) | (value & mask));
  }
}

}  // namespace xvfb
