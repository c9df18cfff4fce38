// Rows of pixels narrower than a byte: where a locked area's row lies in the store and in its
// buffer, moving 1-bit rows to a byte boundary and merging rows back, shared by the memory and
// file kinds of frame buffer.
#ifndef XVBASE_FRAMEBUFFER_BITROWS_H
#define XVBASE_FRAMEBUFFER_BITROWS_H

#include <cstdint>

#include "xvbase/wintypes.h"

namespace xvfb {

// One row of a locked area. A shifted row (1 bit per pixel, left edge inside a byte, in a kind
// that shifts) holds the area's pixels moved up so that the first is the most significant bit of
// byte 0. Any other row holds the store's bytes from the one with the first pixel to the one with
// the last, so its first and last byte may also hold pixels outside the area: a write-back
// replaces only the bits of `firstMask` and `lastMask` there.
struct RowSpan {
  uint32_t width;        // pixels of the area's row
  uint32_t storeByte;    // the byte holding the first pixel, counted from the start of the line
  uint32_t storeBytes;   // bytes of the line that the row touches
  uint32_t shift;        // bits a shifted row moved up by (1..7); 0 for a row kept as stored
  uint32_t bufferBytes;  // bytes of the row in a lock buffer
  uint8_t firstMask;     // unshifted rows: the bits of the first byte inside the area
  uint8_t lastMask;      // unshifted rows: the bits of the last byte inside the area

  // True when a write-back has to keep some bits of the bytes it lands on.
  bool Partial() const { return shift != 0 || firstMask != 0xFF || lastMask != 0xFF; }
};

// The row of the area from pixel `left` to `right` (exclusive) of a line of `lineWidth` pixels at
// `bpp` bits. An area that reaches the end of the line takes its last byte whole: the bits after
// the line's last pixel belong to no pixel. An empty area spans no byte.
RowSpan SpanOf(uint32_t left, uint32_t right, uint32_t bpp, uint32_t lineWidth, bool shiftOneBit);

inline RowSpan SpanOf(const RECT& rect, uint32_t bpp, uint32_t lineWidth, bool shiftOneBit) {
  return SpanOf(static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.right), bpp, lineWidth, shiftOneBit);
}

// True when `height` rows of `rowBytes` bytes, `pitch` bytes apart, do not overlap.
inline bool RowsApart(int32_t pitch, uint32_t height, uint32_t rowBytes) {
  return height <= 1 || static_cast<uint64_t>(pitch < 0 ? -int64_t{pitch} : pitch) >= rowBytes;
}

// Writes `length` bytes to dst holding the pixels that begin `shift` (1..7) bits into src[0], the
// first in the most significant bit of dst[0]. Only the first `available` bytes of src are read;
// bits that would come from beyond them are 0.
void ShiftRowOut(const uint8_t* src, uint32_t shift, uint32_t length, uint32_t available, uint8_t* dst);

// Clears the bits of a row's last byte that lie beyond `width` pixels.
void ClearBeyondWidth(uint8_t* row, uint32_t width);

// Puts a buffer row back into the `span.storeBytes` bytes of the store at dst: every pixel of the
// area is replaced and the other bits of those bytes keep their values.
void MergeRow(const RowSpan& span, const uint8_t* src, uint8_t* dst);

}  // namespace xvfb

#endif
