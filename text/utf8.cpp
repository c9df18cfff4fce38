// The caller-buffer UTF-8 converters and the bounded wide copy. ASCII stretches are tested and
// moved sixteen characters at a time; nothing allocates.
#include "xvbase/utf8.h"

#include <cstring>

#include "text/code_points.h"
#include "text/units.h"

namespace {

constexpr unsigned short kByteOrderMark = 0xFEFF;
constexpr unsigned char kMarkBytes[3] = {0xEF, 0xBB, 0xBF};
constexpr int32_t kBlock = 16;
constexpr uint64_t kWideNonAscii = 0xFF80FF80FF80FF80ull;  // any of four units above 0x7F
constexpr uint64_t kByteNonAscii = 0x8080808080808080ull;  // any of eight bytes above 0x7F

int32_t Saturate(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

// Whether the kBlock characters at p are all ASCII.
bool AsciiBlock(const unsigned short* p) {
  uint64_t words[kBlock / 4];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & kWideNonAscii) == 0;
}

bool AsciiBlock(const unsigned char* p) {
  uint64_t words[kBlock / 8];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1]) & kByteNonAscii) == 0;
}

// Moves an ASCII block between the two widths four characters per 64-bit word.
void CopyBlock(unsigned short* to, const unsigned char* from) {
  for (int32_t k = 0; k < kBlock; k += 4) {
    uint32_t bytes;
    std::memcpy(&bytes, from + k, 4);
    uint64_t x = bytes;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    std::memcpy(to + k, &x, 8);
  }
}

void CopyBlock(unsigned char* to, const unsigned short* from) {
  for (int32_t k = 0; k < kBlock; k += 4) {
    uint64_t x;
    std::memcpy(&x, from + k, 8);
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
    uint32_t bytes = static_cast<uint32_t>(x);
    std::memcpy(to + k, &bytes, 4);
  }
}

int32_t EncodedSize(unsigned short unit) { return 1 + (unit >= 0x80) + (unit >= 0x800); }

int32_t SequenceSize(unsigned char lead) { return lead < 0xC0 ? 1 : (lead & 0x20) ? 3 : 2; }

int64_t MeasureUtf8(const unsigned short* source, int64_t length) {
  int64_t total = 0;
  int64_t i = 0;
  for (; length - i >= kBlock; i += kBlock) {
    if (AsciiBlock(source + i)) {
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
    if (length - i >= kBlock && AsciiBlock(source + i)) {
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

}  // namespace

unsigned short* xv_strcpyn(unsigned short* destination, const unsigned short* source, int32_t size) {
  int32_t copied = 0;
  if (source != nullptr) {
    while (copied < size - 1 && source[copied] != 0) {
      destination[copied] = source[copied];
      ++copied;
    }
  }
  destination[copied] = 0;
  return destination;
}

int32_t Unicode2UTF8(const unsigned short* source, int32_t length, unsigned char* destination, uint32_t size) {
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
  int64_t i = 0;
  while (i < length && written < size) {
    if (length - i >= kBlock && size - written >= uint32_t(kBlock) && AsciiBlock(source + i)) {
      CopyBlock(destination + written, source + i);
      written += kBlock;
      i += kBlock;
      continue;
    }
    written += EncodeUnit(source[i++], destination + written, size - written);
  }
  return Saturate(written);
}

int32_t UTF8toUnicode(const unsigned char* source, int32_t length, unsigned short* destination, uint32_t size) {
  if (source == nullptr || length == 0) return 0;
  if (length < 0) length = xv::UnitLength(reinterpret_cast<const char*>(source));
  if (length == 0) return 0;
  if (length >= 3 && std::memcmp(source, kMarkBytes, 3) == 0) {
    source += 3;
    length -= 3;
  }
  if (destination == nullptr || size == 0) return Saturate(CountSequences(source, length));

  uint32_t written = 0;
  int64_t i = 0;
  while (i < length && written < size) {
    if (length - i >= kBlock && size - written >= uint32_t(kBlock) && AsciiBlock(source + i)) {
      CopyBlock(destination + written, source + i);
      written += kBlock;
      i += kBlock;
      continue;
    }
    int32_t sequence = SequenceSize(source[i]);
    destination[written++] = DecodeSequence(source, i, length, sequence);
    i += sequence;
  }
  return static_cast<int32_t>(written);
}
