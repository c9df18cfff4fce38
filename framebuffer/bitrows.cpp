// Rows of pixels narrower than a byte: their spans, shifting 1-bit rows to a byte boundary and
// merging rows back.
#include "framebuffer/bitrows.h"

#include <cstring>

#include "platform/platform.h"

namespace xvfb {

namespace {

constexpr uint32_t kAllBits = 0xFF;

uint8_t Merged(uint8_t old, uint32_t value, uint32_t mask) {
  return static_cast<uint8_t>((old & ~mask) | (value & mask));
}

// Puts `width` pixels from src (the first in the most significant bit of src[0]) into dst starting
// `shift` (1..7) bits into dst[0]; the other bits of the touched bytes keep their values.
void MergeShifted(const uint8_t* src, uint32_t width, uint32_t shift, uint8_t* dst) {
  uint32_t sourceBytes = (width + 7) / 8;
  uint32_t end = shift + width;  // one past the last pixel, in bits from dst[0]
  uint32_t touched = static_cast<uint32_t>((uint64_t{shift} + width + 7) / 8);
  for (uint32_t k = 0; k < touched; ++k) {
    // Byte k of dst holds pixels k*8 - shift .. k*8 - shift + 7 of src.
    uint32_t value = k == 0 ? src[0] >> shift : static_cast<uint32_t>(src[k - 1]) << (8 - shift);
    if (k > 0 && k < sourceBytes) value |= src[k] >> shift;
    uint32_t from = k == 0 ? shift : 0;
    uint32_t to = end < k * 8 + 8 ? end - k * 8 : 8;
    dst[k] = Merged(dst[k], value, (kAllBits >> from) & (kAllBits << (8 - to)));
  }
}

}  // namespace

RowSpan SpanOf(uint32_t left, uint32_t right, uint32_t bpp, uint32_t lineWidth, bool shiftOneBit) {
  RowSpan span = {};
  if (right <= left) return span;
  uint64_t firstBit = uint64_t{left} * bpp, endBit = uint64_t{right} * bpp;
  uint32_t offset = static_cast<uint32_t>(firstBit % 8);
  span.width = right - left;
  span.storeByte = static_cast<uint32_t>(firstBit / 8);
  span.storeBytes = static_cast<uint32_t>((endBit + 7) / 8 - firstBit / 8);
  if (bpp == 1 && offset != 0 && shiftOneBit) {
    span.shift = offset;
    span.bufferBytes = (span.width + 7) / 8;
    return span;
  }
  uint32_t endOffset = static_cast<uint32_t>(endBit % 8);
  span.bufferBytes = span.storeBytes;
  span.firstMask = static_cast<uint8_t>(kAllBits >> offset);
  span.lastMask = static_cast<uint8_t>(right >= lineWidth || endOffset == 0 ? kAllBits : kAllBits << (8 - endOffset));
  return span;
}

void ShiftRowOut(const uint8_t* src, uint32_t shift, uint32_t length, uint32_t available, uint8_t* dst) {
  for (uint32_t j = 0; j < length; ++j) {
    uint32_t high = j < available ? static_cast<uint32_t>(src[j]) << shift : 0;
    uint32_t low = j + 1 < available ? src[j + 1] >> (8 - shift) : 0;
    dst[j] = static_cast<uint8_t>(high | low);
  }
}

void ClearBeyondWidth(uint8_t* row, uint32_t width) {
  uint32_t tail = width % 8;
  if (tail != 0) row[width / 8] &= static_cast<uint8_t>(kAllBits << (8 - tail));
}

void MergeRow(const RowSpan& span, const uint8_t* src, uint8_t* dst) {
  if (span.storeBytes == 0) return;
  if (span.shift != 0) {
    MergeShifted(src, span.width, span.shift, dst);
    return;
  }
  uint32_t last = span.storeBytes - 1;
  if (last == 0) {
    dst[0] = Merged(dst[0], src[0], span.firstMask & span.lastMask);
    return;
  }
  dst[0] = Merged(dst[0], src[0], span.firstMask);
  xvplat::CopyBytes(dst + 1, src + 1, last - 1);
  dst[last] = Merged(dst[last], src[last], span.lastMask);
}

}  // namespace xvfb
