// The caller-buffer UTF-8 converters and the bounded wide copy. ASCII stretches move a machine
// word at a time; nothing allocates.
#include "xvbase/utf8.h"

#include <cstring>

#include "text/units.h"

namespace {

constexpr unsigned short kByteOrderMark = 0xFEFF;
constexpr unsigned char kMarkBytes[3] = {0xEF, 0xBB, 0xBF};
constexpr uint64_t kWideNonAscii = 0xFF80FF80FF80FF80ull;  // four units, any above 0x7F
constexpr uint64_t kByteNonAscii = 0x8080808080808080ull;  // eight bytes, any above 0x7F

int32_t Saturate(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

int32_t EncodedSize(unsigned short unit) { return 1 + (unit >= 0x80) + (unit >= 0x800); }

int32_t SequenceSize(unsigned char lead) { return lead < 0xC0 ? 1 : (lead & 0x20) ? 3 : 2; }

int64_t MeasureUtf8(const unsigned short* source, int32_t length) {
  int64_t total = 0;
  for (int32_t i = 0; i < length; ++i) total += EncodedSize(source[i]);
  return total;
}

int64_t CountSequences(const unsigned char* source, int32_t length) {
  int64_t units = 0;
  int64_t i = 0;
  while (i < length) {
    if (length - i >= 8) {
      uint64_t word;
      std::memcpy(&word, source + i, 8);
      if ((word & kByteNonAscii) == 0) {
        units += 8;
        i += 8;
        continue;
      }
    }
    i += SequenceSize(source[i]);
    ++units;
  }
  return units;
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
  int32_t i = 0;
  while (i < length && written < size) {
    if (length - i >= 4 && size - written >= 4) {
      uint64_t word;
      std::memcpy(&word, source + i, 8);
      if ((word & kWideNonAscii) == 0) {
        for (int k = 0; k < 4; ++k) destination[written + k] = static_cast<unsigned char>(source[i + k]);
        written += 4;
        i += 4;
        continue;
      }
    }
    unsigned short unit = source[i++];
    unsigned char bytes[3];
    uint32_t count;
    if (unit < 0x80) {
      bytes[0] = static_cast<unsigned char>(unit);
      count = 1;
    } else if (unit < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      count = 2;
    } else {
      bytes[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      count = 3;
    }
    if (count > size - written) count = size - written;
    std::memcpy(destination + written, bytes, count);
    written += count;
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
    if (length - i >= 8 && size - written >= 8) {
      uint64_t word;
      std::memcpy(&word, source + i, 8);
      if ((word & kByteNonAscii) == 0) {
        for (int k = 0; k < 8; ++k) destination[written + k] = source[i + k];
        written += 8;
        i += 8;
        continue;
      }
    }
    unsigned char lead = source[i];
    int32_t sequence = SequenceSize(lead);
    unsigned short unit;
    if (sequence == 1) {
      unit = lead & 0x7F;
    } else if (sequence == 2) {
      unit = static_cast<unsigned short>((lead & 0x1F) << 6);
      if (i + 1 < length) unit |= source[i + 1] & 0x3F;
    } else {
      unit = static_cast<unsigned short>((lead & 0x0F) << 12);
      if (i + 1 < length) unit |= static_cast<unsigned short>((source[i + 1] & 0x3F) << 6);
      if (i + 2 < length) unit |= source[i + 2] & 0x3F;
    }
    destination[written++] = unit;
    i += sequence;
  }
  return static_cast<int32_t>(written);
}
