// The caller-buffer converters: the byte-order mark, one- to three-byte sequences, cutting at
// the destination's size, measuring passes, and the bounded wide copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "xvbase/utf8.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Units = std::vector<unsigned short>;

// Checks the UTF-16 and UTF-8 converters and the bounded wide copy, first with literal tables and
// then by exhaustive comparison. Encode and Decode run a converter into a buffer and trim it to
// the returned length, while the Guarded variants also check that the space past the given size is
// untouched. ModelEncode and ModelDecode compute the expected output one unit at a time. The
// sweeps move an odd character or byte sequence through texts of many lengths and repeat each
// conversion at every destination size.
const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

// The returned vector has the length the converter reported, so comparing it with the expected
// bytes checks count and content together. A result of zero or less gives an empty vector.
Bytes Encode(const std::u16string& text, uint32_t size, int32_t* result) {
  Bytes out(size + 4, 0xAA);
  *result = Unicode2UTF8(U(text.c_str()), int32_t(text.size()), out.data(), size);
  out.resize(*result > 0 ? size_t(*result) : 0);
  return out;
}

TEST(Unicode2UTF8, EncodesWithTheMark) {
  // The mark counts against the size, so "abc" with room for 2 gives EF BB, and a cut may fall
  // inside a character. A leading U+FEFF is not doubled. Surrogates are encoded separately, three
  // bytes each: D83D becomes ED A0 BD.
  const struct {
    std::u16string text;
    uint32_t size;
    Bytes expected;
  } cases[] = {
      {u"abc", 10, {0xEF, 0xBB, 0xBF, 'a', 'b', 'c'}},
      {u"\uFEFFa", 10, {0xEF, 0xBB, 0xBF, 'a'}},
      {u"abc", 2, {0xEF, 0xBB}},
      {u"abc", 4, {0xEF, 0xBB, 0xBF, 'a'}},
      {u"\u00E9", 10, {0xEF, 0xBB, 0xBF, 0xC3, 0xA9}},
      {u"\u20AC", 10, {0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0xAC}},
      {u"\U0001F600", 10, {0xEF, 0xBB, 0xBF, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
      {u"\u20AC", 4, {0xEF, 0xBB, 0xBF, 0xE2}},
      {u"abcdefghij\u00E9", 20,
       {0xEF, 0xBB, 0xBF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xC3, 0xA9}},
      {u"abcdefgh", 7, {0xEF, 0xBB, 0xBF, 'a', 'b', 'c', 'd'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    int32_t result;
    Bytes out = Encode(c.text, c.size, &result);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(result, int32_t(c.expected.size()));
  }
}

TEST(Unicode2UTF8, MeasuresAndRefusesNothing) {
  EXPECT_EQ(Unicode2UTF8(U(u"abc"), 3, nullptr, 0), 6);
  EXPECT_EQ(Unicode2UTF8(U(u"\uFEFFa"), 2, nullptr, 10), 4);
  // 3 bytes for the mark, then 1 + 2 + 3 for the characters; -1 makes the terminator end the text.
  EXPECT_EQ(Unicode2UTF8(U(u"a\u00E9\u20AC"), -1, nullptr, 0), 9);
  unsigned char out[4] = {1, 1, 1, 1};
  // A size of 0 measures even when a destination is given, and leaves the buffer alone.
  EXPECT_EQ(Unicode2UTF8(U(u"abc"), 3, out, 0), 6);
  EXPECT_EQ(out[0], 1);
  // With no source text the result is 0, without even the mark's three bytes.
  EXPECT_EQ(Unicode2UTF8(nullptr, 3, out, 4), 0);
  EXPECT_EQ(Unicode2UTF8(U(u"abc"), 0, out, 4), 0);
  EXPECT_EQ(Unicode2UTF8(U(u""), -1, out, 4), 0);
}

Units Decode(const Bytes& bytes, uint32_t size, int32_t* result) {
  Units out(size + 4, 0xAAAA);
  *result = UTF8toUnicode(bytes.data(), int32_t(bytes.size()), out.data(), size);
  out.resize(*result > 0 ? size_t(*result) : 0);
  return out;
}

TEST(UTF8toUnicode, DecodesOneToThreeByteSequences) {
  // Bytes missing at the end count as zero bits: E2 82 gives 2 << 12 | 2 << 6 = 0x2080. F0 is
  // taken as a three-byte lead, so F0 9F 98 gives 0x07D8 and the leftover 80 gives 0.
  const struct {
    Bytes bytes;
    uint32_t size;
    Units expected;
  } cases[] = {
      {{0xEF, 0xBB, 0xBF, 0x41}, 10, {0x41}},
      {{0xC3, 0xA9}, 10, {0xE9}},
      {{0xE2, 0x82, 0xAC}, 10, {0x20AC}},
      {{0x80}, 10, {0x0000}},
      {{'a', 0xC3}, 10, {'a', 0xC0}},
      {{0xE2, 0x82}, 10, {0x2080}},
      {{0xF0, 0x9F, 0x98, 0x80}, 10, {0x07D8, 0x0000}},
      {{'A', 'B'}, 1, {'A'}},
      {{0xC3, 'A'}, 10, {0xC1}},  // continuation bytes are not checked
      {{'0', '1', '2', '3', '4', '5', '6', '7', '8', 0xC3, 0xA9, '9'}, 20,
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', 0xE9, '9'}},
      {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 9, {'0', '1', '2', '3', '4', '5', '6', '7', '8'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    int32_t result;
    EXPECT_EQ(Decode(c.bytes, c.size, &result), c.expected);
    EXPECT_EQ(result, int32_t(c.expected.size()));
  }
}

TEST(UTF8toUnicode, MeasuringPass) {
  const unsigned char marked[] = {0xEF, 0xBB, 0xBF, 0x41, 0};
  EXPECT_EQ(UTF8toUnicode(marked, 4, nullptr, 0), 1);
  EXPECT_EQ(UTF8toUnicode(marked, -1, nullptr, 0), 1);
  const unsigned char mixed[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0};
  // Six units: 'a', the two-byte and the three-byte character, F0 9F 98, the stray 80, and the
  // final E2 cut short by the terminator.
  EXPECT_EQ(UTF8toUnicode(mixed, -1, nullptr, 0), 6);
  const unsigned char empty[] = {0};
  unsigned short out[2];
  EXPECT_EQ(UTF8toUnicode(empty, -1, out, 2), 0);
  EXPECT_EQ(UTF8toUnicode(nullptr, 5, out, 2), 0);
  EXPECT_EQ(UTF8toUnicode(marked, 0, out, 2), 0);
  // A mark alone leaves nothing to decode.
  EXPECT_EQ(UTF8toUnicode(marked, 3, out, 2), 0);
}

// Unit-by-unit models of both conversions, against which the block-wise converters are checked.
Bytes ModelEncode(const std::u16string& text, size_t size) {
  Bytes out;
  // A text that starts with U+FEFF gets its mark from the three-byte branch below, which encodes
  // that unit as EF BB BF. The text must not be empty: the model would give a bare mark where the
  // converter gives nothing.
  if (text[0] != 0xFEFF) out = {0xEF, 0xBB, 0xBF};
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<unsigned char>(unit));
    } else if (unit < 0x800) {
      // U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
      out.push_back(static_cast<unsigned char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
    } else {
      // Surrogates take this branch too, each as a unit of its own.
      out.push_back(static_cast<unsigned char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
    }
  }
  // Cutting after the whole text is encoded lets the cut split a sequence, as the converter's
  // does.
  if (out.size() > size) out.resize(size);
  return out;
}

Units ModelDecode(const Bytes& bytes, size_t size) {
  Units out;
  // A mark is skipped at the start only; the same three bytes later decode to U+FEFF.
  size_t i = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  while (i < bytes.size() && out.size() < size) {
    unsigned lead = bytes[i];
    // Stray continuation bytes, 0x80 to 0xBF, stand alone. From 0xC0 up, bit 0x20 separates
    // two-byte from three-byte leads, so 0xF0 to 0xFF also take three.
    size_t sequence = lead < 0xC0 ? 1 : (lead & 0x20) ? 3 : 2;
    // Past the end this yields 0, and within the text it masks without checking: C3 'A' becomes 3
    // << 6 | 1 = 0xC1.
    auto next = [&](size_t k) -> unsigned { return i + k < bytes.size() ? bytes[i + k] & 0x3F : 0; };
    unsigned unit = sequence == 1 ? lead & 0x7F
                    : sequence == 2 ? (lead & 0x1F) << 6 | next(1)
                                    : ((lead & 0x0F) << 12) | next(1) << 6 | next(2);
    out.push_back(static_cast<unsigned short>(unit));
    // A cut sequence moves i past the end, which ends the loop.
    i += sequence;
  }
  return out;
}

// Long ASCII stretches between other characters, cut at every size: the output is always the
// prefix of the whole encoding, and decoding gives the text back.
TEST(UTF8Conversions, LongMixedTextsRoundTrip) {
  std::u16string text;
  for (int i = 0; i < 6; ++i) {
    // Runs of 13, 20, 27, 34, 41 and 48 letters, so the longer characters fall at varying offsets.
    text += std::u16string(size_t(13 + 7 * i), u'a' + char16_t(i));
    text += i % 2 ? u"\u00E9" : u"\u20AC";
  }
  Bytes whole = ModelEncode(text, SIZE_MAX);
  ASSERT_EQ(Unicode2UTF8(U(text.c_str()), -1, nullptr, 0), int32_t(whole.size()));
  for (uint32_t size = 1; size <= whole.size() + 2; ++size) {
    int32_t result;
    Bytes out = Encode(text, size, &result);
    EXPECT_EQ(out, Bytes(whole.begin(), whole.begin() + std::min<size_t>(size, whole.size()))) << size;
  }
  ASSERT_EQ(UTF8toUnicode(whole.data(), int32_t(whole.size()), nullptr, 0), int32_t(text.size()));
  // The bound keeps text.begin() + size inside the text.
  for (uint32_t size = 1; size <= text.size(); size += 5) {
    int32_t result;
    Units out = Decode(whole, size, &result);
    EXPECT_EQ(out, Units(text.begin(), text.begin() + size)) << size;
  }
}

// Conversions into a destination with guard bytes after its size: nothing may be written there.
template <class Out, class In, class Convert>
std::vector<Out> Guarded(const In& in, uint32_t size, Convert convert) {
  // The cast keeps 0xA5 for bytes and the full 0xA5A5 for 16-bit units.
  constexpr Out kGuard = Out(0xA5A5);
  // The 64 extra elements keep a moderate overrun inside the vector, where the check below can see
  // it.
  std::vector<Out> out(size + 64, kGuard);
  int32_t result = convert(in, out.data(), size);
  EXPECT_TRUE(std::all_of(out.begin() + size, out.end(), [](Out value) { return value == kGuard; }));
  out.resize(result > 0 ? size_t(result) : 0);
  return out;
}

Bytes EncodeGuarded(const std::u16string& text, uint32_t size) {
  return Guarded<unsigned char>(text, size, [](const std::u16string& t, unsigned char* out, uint32_t n) {
    return Unicode2UTF8(U(t.c_str()), int32_t(t.size()), out, n);
  });
}

Units DecodeGuarded(const Bytes& bytes, uint32_t size) {
  return Guarded<unsigned short>(bytes, size, [](const Bytes& b, unsigned short* out, uint32_t n) {
    return UTF8toUnicode(b.data(), int32_t(b.size()), out, n);
  });
}

// One odd character at every position of ASCII, Latin-1 and CJK texts around the block edges,
// cut at every destination size: full and cut output, and the measuring pass, match the model.
TEST(UTF8Conversions, EveryPositionAndCutMatchesTheModel) {
  // The limits of each encoded length (0x7F/0x80, 0x7FF/0x800, 0xFFFF), plus a lone surrogate and
  // the mark.
  const char16_t odd[] = {0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD83D, 0xFEFF, 0xFFFF};
  // Backgrounds of one, two and three bytes per unit.
  for (char16_t background : {u'q', u'\u00E9', u'\u4E2D'}) {
    for (size_t length : {15, 16, 17, 31, 32, 33, 48, 49, 50, 63, 64, 65, 99}) {
      for (size_t at = 0; at < length; ++at) {
        for (char16_t unit : odd) {
          std::u16string text(length, background);
          text[at] = unit;
          if (at + 1 < length && unit != 0x7F) text[length - 1] = unit;  // a second one at the end
          SCOPED_TRACE(testing::Message() << int(background) << " " << length << " " << at << " "
                                          << int(unit));
          Bytes whole = ModelEncode(text, SIZE_MAX);
          ASSERT_EQ(Unicode2UTF8(U(text.c_str()), int32_t(length), nullptr, 0), int32_t(whole.size()));
          for (uint32_t size = 1; size <= whole.size() + 1; ++size) {
            ASSERT_EQ(EncodeGuarded(text, size), ModelEncode(text, size)) << size;
          }
          Units units(text.begin(), text.end());
          // Elsewhere in the text U+FEFF is an ordinary character and must survive decoding.
          if (unit == 0xFEFF && at == 0) units.erase(units.begin());  // the decoder drops the mark
          ASSERT_EQ(UTF8toUnicode(whole.data(), int32_t(whole.size()), nullptr, 0), int32_t(units.size()));
          // Going one past the length covers both the exact fit and a destination with room to
          // spare.
          for (uint32_t size = 1; size <= units.size() + 1; ++size) {
            ASSERT_EQ(DecodeGuarded(whole, size), ModelDecode(whole, size)) << size;
          }
          // Ties the two models to the original text, so a mistake in one of them does not pass as
          // agreement with a converter.
          ASSERT_EQ(ModelDecode(whole, SIZE_MAX), units);
        }
      }
    }
  }
}

// Malformed and cut sequences (stray continuation bytes, four-byte leads, leads followed by
// ASCII, leads in the last one or two bytes) at every position and every destination size.
TEST(UTF8toUnicode, MalformedBytesAtEveryPositionMatchTheModel) {
  const Bytes odd[] = {{0x80}, {0xBF}, {0xC3}, {0xE2}, {0xF0, 0x9F, 0x98, 0x80}, {0xE2, 0x82},
                       {0xC3, 0xA9}, {0xFF, 'a', 'b'}, {0xE2, 0x82, 0xAC}};
  // Overwriting part of E4 B8 AD also breaks its neighbours: C3 in place of E4 takes B8 as its
  // second byte and leaves AD stray.
  const Bytes backgrounds[] = {{'z'}, {0xE4, 0xB8, 0xAD}};
  for (const Bytes& background : backgrounds) {
    for (size_t length : {16, 17, 47, 48, 49, 50, 51, 64, 65, 96, 100}) {
      for (size_t at = 0; at < length; ++at) {
        for (const Bytes& piece : odd) {
          Bytes bytes(length);
          for (size_t k = 0; k < length; ++k) bytes[k] = background[k % background.size()];
          // The piece is cut to the room left, so at the last position F0 9F 98 80 contributes
          // just F0, a lead without its other bytes.
          std::copy(piece.begin(), piece.begin() + std::min(piece.size(), length - at), bytes.begin() + at);
          SCOPED_TRACE(testing::Message() << length << " " << at << " " << int(piece[0]));
          Units whole = ModelDecode(bytes, SIZE_MAX);
          ASSERT_EQ(UTF8toUnicode(bytes.data(), int32_t(length), nullptr, 0), int32_t(whole.size()));
          for (uint32_t size = 1; size <= whole.size() + 1; ++size) {
            ASSERT_EQ(DecodeGuarded(bytes, size), ModelDecode(bytes, size)) << size;
          }
        }
      }
    }
  }
}

TEST(XvStrcpyn, AlwaysTerminates) {
  unsigned short out[8];
  // The size includes the terminator, so 4 leaves room for three units.
  EXPECT_EQ(xv_strcpyn(out, U(u"abcdef"), 4), out);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"abc");
  // A null source is copied as an empty text.
  xv_strcpyn(out, nullptr, 4);
  EXPECT_EQ(out[0], 0);
  xv_strcpyn(out, U(u"abc"), 1);
  EXPECT_EQ(out[0], 0);
  xv_strcpyn(out, U(u"abc"), 0);
  EXPECT_EQ(out[0], 0);
  xv_strcpyn(out, U(u"ab"), 8);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"ab");
}

// A size of 0 or less writes only the terminator, down to the smallest size (no size - 1 that
// could wrap around to a huge room).
TEST(XvStrcpyn, SizesOfZeroOrLessWriteOnlyTheTerminator) {
  for (int32_t size : {0, -1, -2, INT32_MIN + 1, INT32_MIN}) {
    SCOPED_TRACE(size);
    // The filler shows that the terminator was written at out[0] and that nothing reached out[1];
    // the source, 11 units long, would not fit the buffer.
    unsigned short out[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(xv_strcpyn(out, U(u"abcdefghijk"), size), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], '#');
  }
}

}  // namespace
