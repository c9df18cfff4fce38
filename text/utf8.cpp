// The caller-buffer UTF-8 converters and the bounded wide copy. The processor's vector kernels
// go first where there are any; ASCII stretches are tested and moved in blocks of sixteen
// characters; other blocks run without a room check per character while both ends have room for
// the worst case; nothing allocates.
#include "xvbase/utf8.h"

#include <algorithm>
#include <cstring>

#include "text/ascii_blocks.h"
#include "text/code_points.h"
#include "text/units.h"
#include "text/utf8_kernels.h"

namespace {

constexpr unsigned short kByteOrderMark = 0xFEFF;
constexpr unsigned char kMarkBytes[3] = {0xEF, 0xBB, 0xBF};
// The converters work in blocks of the ASCII test's size.
constexpr int32_t kBlock = xv::kAsciiBlock;
// A block of kBlock units encodes to at most this many bytes.
constexpr uint32_t kEncodedBlockRoom = 3 * kBlock;
// A block may store one byte past its output (see EncodeBlock); it is taken only when a unit
// follows, whose bytes cover it, so nothing past the whole output is ever written.
constexpr int64_t kEncodedBlockUnits = kBlock + 1;
// kBlock sequences read at most this many bytes.
constexpr int64_t kDecodedBlockBytes = 3 * kBlock;

int32_t Saturate(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

int32_t EncodedSize(unsigned short unit) { return 1 + (unit >= 0x80) + (unit >= 0x800); }

int32_t SequenceSize(unsigned char lead) { return lead < 0xC0 ? 1 : (lead & 0x20) ? 3 : 2; }

int64_t MeasureUtf8(const unsigned short* source, int64_t length) {
  int64_t total = 0;
  int64_t i = 0;
  for (; length - i >= kBlock; i += kBlock) {
    if (xv::AsciiBlock(source + i)) {
      total += kBlock;
    } else {
      for (int32_t k = 0; k < kBlock; ++k) total += EncodedSize(source[i + k]);
    }
  }
  for (; i < length; ++i) total += EncodedSize(source[i]);
  return total;
}

int64_t CountSequences(const unsigned char* source, int64_t length) {
  int64_t units = 0;
  int64_t i = 0;
  while (i < length) {
    if (length - i >= kBlock && xv::AsciiBlock(source + i)) {
      units += kBlock;
      i += kBlock;
      continue;
    }
    i += SequenceSize(source[i]);
    ++units;
  }
  return units;
}

// Writes the sequence of one unit, cut to `room` bytes; returns the bytes written.
uint32_t EncodeUnit(unsigned short unit, unsigned char* out, uint32_t room) {
  unsigned char bytes[xv::kMaxUtf8Bytes];
  uint32_t count = static_cast<uint32_t>(xv::EncodeUtf8(unit, bytes));
  if (count > room) count = room;
  std::memcpy(out, bytes, count);
  return count;
}

// Decodes the sequence at source[i] (i < length); missing continuation bytes add no bits.
unsigned short DecodeSequence(const unsigned char* source, int64_t i, int64_t length, int32_t sequence) {
  unsigned char lead = source[i];
  if (sequence == 1) return lead & 0x7F;
  if (sequence == 2) {
    unsigned short unit = static_cast<unsigned short>((lead & 0x1F) << 6);
    if (i + 1 < length) unit |= source[i + 1] & 0x3F;
    return unit;
  }
  unsigned short unit = static_cast<unsigned short>((lead & 0x0F) << 12);
  if (i + 1 < length) unit |= static_cast<unsigned short>((source[i + 1] & 0x3F) << 6);
  if (i + 2 < length) unit |= source[i + 2] & 0x3F;
  return unit;
}

// Characters read from the source and written to the destination.
struct Progress {
  int64_t read;
  uint32_t written;
};

// Converts whole blocks while the source holds `sourceNeed` more characters and the destination
// has room for `roomNeed` more, so that no character needs a check of its own: the vector kernel
// (when there is one) goes first and as far as it can; where it stops, ASCII stretches are
// copied and any other block goes to `convert` before the kernel is tried again. Advances `at`
// past what it read and wrote.
template <class To, class From, class Kernel, class Convert>
void ConvertBlocks(const From* source, int64_t length, To* destination, uint32_t size, int64_t sourceNeed,
                   uint32_t roomNeed, Progress& at, Kernel kernel, Convert convert) {
  while (length - at.read >= sourceNeed && size - at.written >= roomNeed) {
    if (kernel != nullptr) {
      xv::Utf8Step step = kernel(source + at.read, size_t(length - at.read), destination + at.written,
                                 size_t(size - at.written));
      at.read += int64_t(step.read);
      at.written += static_cast<uint32_t>(step.written);
      if (length - at.read < sourceNeed || size - at.written < roomNeed) break;
    }
    int64_t most = std::min<int64_t>(length - at.read, size - at.written);
    int64_t ascii = xv::CopyAscii(destination + at.written, source + at.read, most);
    Progress block = ascii ? Progress{ascii, static_cast<uint32_t>(ascii)}
                           : convert(source + at.read, destination + at.written);
    at.read += block.read;
    at.written += block.written;
  }
}

// Encodes the kBlock units at from into `to`, which has kEncodedBlockRoom bytes of room. Three-byte sequences take a branch of their own, which stays predictable in
// texts made mostly of them or mostly without them; one- and two-byte sequences take none: both
// bytes are stored and a one-byte sequence lets the next one overwrite the second.
Progress EncodeBlock(const unsigned short* from, unsigned char* to) {
  unsigned char* out = to;
  for (int32_t k = 0; k < kBlock; ++k) {
    uint32_t unit = from[k];
    if (unit >= 0x800) {
      out[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
      out[1] = static_cast<unsigned char>(0x80 | (unit >> 6 & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      out += 3;
      continue;
    }
    uint32_t isTwo = unit >= 0x80;
    uint32_t twoMask = 0u - isTwo;  // a mask, not a branch: the two sizes mix freely
    out[0] = static_cast<unsigned char>(unit ^ ((unit ^ (0xC0 | unit >> 6)) & twoMask));
    out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    out += 1 + isTwo;
  }
  return {kBlock, static_cast<uint32_t>(out - to)};
}

// Decodes kBlock sequences from `from`, which holds at least kDecodedBlockBytes bytes, into `to`. Three-byte sequences take a branch of their own, which stays predictable
// in texts made mostly of them or mostly without them; one- and two-byte sequences take none.
Progress DecodeBlock(const unsigned char* from, unsigned short* to) {
  const unsigned char* in = from;
  for (int32_t k = 0; k < kBlock; ++k) {
    uint32_t lead = in[0];
    uint32_t next = in[1] & 0x3F;
    if (lead >= 0xE0) {
      to[k] = static_cast<unsigned short>((lead & 0x0F) << 12 | next << 6 | (in[2] & 0x3F));
      in += 3;
      continue;
    }
    uint32_t isTwo = lead >= 0xC0;
    uint32_t one = lead & 0x7F;
    uint32_t two = (lead & 0x1F) << 6 | next;
    to[k] = static_cast<unsigned short>(one ^ ((one ^ two) & (0u - isTwo)));  // a mask, not a branch
    in += 1 + isTwo;
  }
  return {in - from, kBlock};
}

}  // namespace

unsigned short* xv_strcpyn(unsigned short* destination, const unsigned short* source, int32_t size) {
  // A size of 1 or less leaves room only for the terminator; size - 1 is taken only above that,
  // where it cannot wrap.
  int32_t copied = 0;
  if (source != nullptr && size > 1) {
    const int32_t room = size - 1;
    while (copied < room && source[copied] != 0) {
      destination[copied] = source[copied];
      ++copied;
    }
  }
  destination[copied] = 0;
  return destination;
}

namespace xv {

int32_t EncodeUtf8With(const Utf8Kernels& kernels, const unsigned short* source, int32_t length,
                       unsigned char* destination, uint32_t size) {
  if (source == nullptr || length == 0) return 0;
  if (length < 0) length = xv::UnitLength(source);
  if (length == 0) return 0;
  bool hasMark = source[0] == kByteOrderMark;
  if (destination == nullptr || size == 0) return Saturate(MeasureUtf8(source, length) + (hasMark ? 0 : 3));

  uint32_t written = 0;
  if (!hasMark) {
    written = size < 3 ? size : 3;
    std::memcpy(destination, kMarkBytes, written);
    if (written == size) return static_cast<int32_t>(written);
  }
  Progress at{0, written};
  ConvertBlocks(source, length, destination, size, kEncodedBlockUnits, kEncodedBlockRoom, at, kernels.encode, EncodeBlock);
  while (at.read < length && at.written < size) {
    at.written += EncodeUnit(source[at.read++], destination + at.written, size - at.written);
  }
  return Saturate(at.written);
}

int32_t DecodeUtf8With(const Utf8Kernels& kernels, const unsigned char* source, int32_t length,
                       unsigned short* destination, uint32_t size) {
  if (source == nullptr || length == 0) return 0;
  if (length < 0) length = xv::UnitLength(reinterpret_cast<const char*>(source));
  if (length == 0) return 0;
  if (length >= 3 && std::memcmp(source, kMarkBytes, 3) == 0) {
    source += 3;
    length -= 3;
  }
  if (destination == nullptr || size == 0) return Saturate(CountSequences(source, length));

  Progress at{0, 0};
  ConvertBlocks(source, length, destination, size, kDecodedBlockBytes, kBlock, at, kernels.decode, DecodeBlock);
  while (at.read < length && at.written < size) {
    int32_t sequence = SequenceSize(source[at.read]);
    destination[at.written++] = DecodeSequence(source, at.read, length, sequence);
    at.read += sequence;
  }
  return static_cast<int32_t>(at.written);
}

}  // namespace xv

int32_t Unicode2UTF8(const unsigned short* source, int32_t length, unsigned char* destination, uint32_t size) {
  return xv::EncodeUtf8With(xv::BestUtf8Kernels(), source, length, destination, size);
}

int32_t UTF8toUnicode(const unsigned char* source, int32_t length, unsigned short* destination, uint32_t size) {
  return xv::DecodeUtf8With(xv::BestUtf8Kernels(), source, length, destination, size);
}
