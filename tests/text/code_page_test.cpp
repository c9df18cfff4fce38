// The code-page conversion between UTF-8 and UTF-16: standard decoding with replacement of
// malformed input, measuring calls, the room rule, the refusal of unpaired surrogates for names,
// and the ASCII block paths against a character-at-a-time model.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "text/code_page.h"
#include "text/code_points.h"
#include "text/wide_path.h"

namespace {

// A null buffer with room 0 makes the call measure: it returns the UTF-16 units needed, and the
// second call must fill a string of just that size. Measuring names kCodePageAnsi and converting
// names kCodePageUtf8, so the two code pages have to agree on the count.
std::u16string ToWide(const std::string& bytes) {
  int32_t needed = xv::NarrowToWide(xv::kCodePageAnsi, bytes.data(), int32_t(bytes.size()), nullptr, 0);
  std::u16string out(size_t(needed), u'\0');
  if (needed == 0) return out;
  int32_t written = xv::NarrowToWide(xv::kCodePageUtf8, bytes.data(), int32_t(bytes.size()),
                                         reinterpret_cast<unsigned short*>(&out[0]), needed);
  EXPECT_EQ(written, needed);
  return out;
}

// Measures and then writes as ToWide does, here with one code page for both calls; the second call
// proves that a room of exactly the measured size is enough.
std::string ToNarrow(const std::u16string& units) {
  const auto* data = reinterpret_cast<const unsigned short*>(units.data());
  int32_t needed = xv::WideToNarrow(xv::kCodePageAnsi, data, int32_t(units.size()), nullptr, 0);
  std::string out(size_t(needed), '\0');
  if (needed == 0) return out;
  EXPECT_EQ(xv::WideToNarrow(xv::kCodePageAnsi, data, int32_t(units.size()), &out[0], needed), needed);
  return out;
}

TEST(CodePage, DecodesUtf8) {
  // The number of U+FFFD shows how far decoding moves on after an error. E2 82 validly begins a
  // character, so the two bytes share one replacement; in E0 80 AF the 80 may not follow E0, so
  // each of the three bytes gets its own. Literals such as "a\x80" "b" are split because the hex
  // escape would otherwise take the b as a further digit.
  const struct {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"plain ascii text longer than a word", u"plain ascii text longer than a word"},
      {"\xEF\xBB\xBF" "a", u"\uFEFFa"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a\x80" "b", u"a\uFFFDb"},                  // stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},               // overlong lead
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},     // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82" "x", u"\uFFFDx"},                // cut sequence: one replacement
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWide(c.bytes), c.units) << c.bytes;
  }
}

TEST(CodePage, EncodesUtf16) {
  // One character of each UTF-8 length: 1 + 2 + 3 + 4 = 10 bytes out of five units, since the last
  // character is a surrogate pair.
  EXPECT_EQ(ToNarrow(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xD83D)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xDE00))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToNarrow(u"\uFEFF"), "\xEF\xBB\xBF");
}

TEST(CodePage, RoomAndCodePageErrors) {
  unsigned short units[2];
  // Empty input gives 0 as well, so the result alone does not tell a failure; the last error does,
  // and it is cleared first to keep an older value from passing.
  xvplat::SetLastError(0);
  EXPECT_EQ(xv::NarrowToWide(xv::kCodePageAnsi, "abc", 3, units, 2), 0);
  EXPECT_EQ(xvplat::LastError(), ERANGE);
  char bytes[3];
  // U+20AC takes three bytes, so a room of 2 is one short.
  const unsigned short euro[] = {0x20AC};
  EXPECT_EQ(xv::WideToNarrow(xv::kCodePageAnsi, euro, 1, bytes, 2), 0);
  EXPECT_EQ(xvplat::LastError(), ERANGE);
  // An unsupported code page is refused even when the call only measures.
  EXPECT_EQ(xv::NarrowToWide(1252, "abc", 3, nullptr, 0), 0);
  EXPECT_EQ(xvplat::LastError(), EINVAL);
  EXPECT_EQ(xv::WideToNarrow(1252, euro, 1, nullptr, 0), 0);
  EXPECT_EQ(xv::NarrowToWide(xv::kCodePageAnsi, "", 0, nullptr, 0), 0);
}

// Character-at-a-time conversions, the model for the block paths.
std::u16string ModelWide(const std::string& bytes) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  int32_t length = int32_t(bytes.size());
  std::u16string out;
  for (int32_t i = 0; i < length;) {
    uint32_t code;
    // DecodeUtf8 returns how many bytes it used, which is what moves the loop past malformed input
    // as well.
    i += xv::DecodeUtf8(text, i, length, &code);
    // Example: U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten
    // bits 0x200 give DE00.
    if (code >= xv::kFirstSupplementary) {
      code -= xv::kFirstSupplementary;
      out += char16_t(xv::kHighSurrogateFirst | (code >> 10));
      out += char16_t(xv::kLowSurrogateFirst | (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

std::string ModelNarrow(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size();) {
    uint32_t code = units[i++];
    // The index already stands on the next unit here, so the bounds check makes a high surrogate
    // at the very end count as unpaired. A pair uses up both units; a lone surrogate uses one, and
    // the unit after it is looked at afresh.
    if (xv::IsHighSurrogate(code) && i < units.size() && xv::IsLowSurrogate(units[i])) {
      code = xv::CombineSurrogates(code, units[i++]);
    } else if (xv::IsHighSurrogate(code) || xv::IsLowSurrogate(code)) {
      code = xv::kReplacementCharacter;
    }
    unsigned char bytes[xv::kMaxUtf8Bytes];
    out.append(reinterpret_cast<const char*>(bytes), size_t(xv::EncodeUtf8(code, bytes)));
  }
  return out;
}

// Texts whose ASCII runs end on and beside the block sizes (16 and 64), between characters of
// every length, unpaired surrogates and malformed bytes.
std::vector<std::u16string> MixedTexts() {
  const std::u16string others[] = {u"\u00E9", u"\u20AC", u"\U0001F600", std::u16string(1, char16_t(0xD83D)),
                                   std::u16string(1, char16_t(0xDE00))};
  const int kRuns[] = {0, 1, 7, 15, 16, 17, 31, 63, 64, 65, 127, 128, 129};
  // The fixed seed makes a failing text come back on the next run with the same library.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pickRun(0, int(std::size(kRuns)) - 1), pickOther(0, 4), anyRun(0, 140);
  std::vector<std::u16string> texts;
  for (int text = 0; text < 40; ++text) {
    std::u16string units;
    for (int piece = 0; piece < 12; ++piece) {
      // Odd texts take their runs from the block edges, even texts take any length from 0 to 140.
      // A run of 0 puts two of the other characters side by side, so a lone D83D can meet a DE00
      // and become a real pair.
      int run = text % 2 ? kRuns[pickRun(random)] : anyRun(random);
      // The alphabet starts one letter later in each piece, so text copied from the wrong place
      // does not look right by chance.
      for (int k = 0; k < run; ++k) units += char16_t('a' + (k + piece) % 26);
      units += others[pickOther(random)];
    }
    texts.push_back(units);
  }
  return texts;
}

TEST(CodePage, BlockPathsMatchTheModelAtEveryRoom) {
  for (const std::u16string& units : MixedTexts()) {
    const auto* data = reinterpret_cast<const unsigned short*>(units.data());
    int32_t length = int32_t(units.size());
    std::string narrow = ModelNarrow(units);
    ASSERT_EQ(ToNarrow(units), narrow);
    // Malformed bytes among the ASCII runs as well: a lone continuation, a cut sequence.
    std::string bytes = narrow;
    // Overwrites single bytes at 5, 42, 79 and so on, with E2 and 80 in turn. The length stays the
    // same, but a hit inside a longer character also breaks that character.
    for (size_t at = 5; at < bytes.size(); at += 37) bytes[at] = (at / 37) % 2 ? '\x80' : '\xE2';
    ASSERT_EQ(ToWide(bytes), ModelWide(bytes));

    int32_t needed = int32_t(narrow.size());
    // Rooms 1, 8, 15 and so on, all below the size needed, stop the conversion inside runs and
    // inside characters; each must give 0 and ERANGE, however much would have fitted.
    for (int32_t room = 1; room < needed; room += 7) {
      std::string out(size_t(room), '\0');
      xvplat::SetLastError(0);
      EXPECT_EQ(xv::WideToNarrow(xv::kCodePageAnsi, data, length, &out[0], room), 0) << room;
      EXPECT_EQ(xvplat::LastError(), ERANGE);
    }
    std::u16string wide = ModelWide(bytes);
    // Room counts UTF-16 units here, not characters, so it can also end between the halves of a
    // pair.
    for (int32_t room = 1; room < int32_t(wide.size()); room += 7) {
      std::u16string out(size_t(room), u'\0');
      xvplat::SetLastError(0);
      EXPECT_EQ(xv::NarrowToWide(xv::kCodePageUtf8, bytes.data(), int32_t(bytes.size()),
                                 reinterpret_cast<unsigned short*>(&out[0]), room),
                0)
          << room;
      EXPECT_EQ(xvplat::LastError(), ERANGE);
    }
  }
}

TEST(CodePage, NamesRefuseUnpairedSurrogatesAnywhere) {
  const unsigned short kLone[] = {0xD83D, 0xDE00};
  for (unsigned short lone : kLone) {
    // Puts the surrogate first, just before and on the 16-unit edge, on the 64-unit edge and well
    // beyond, so that a block path cannot skip over it.
    for (size_t before : {0u, 15u, 16u, 64u, 100u}) {
      std::vector<unsigned short> name(before, 'n');
      name.push_back(lone);
      name.insert(name.end(), 20, 'x');
      int32_t length = int32_t(name.size());
      xvplat::SetLastError(0);
      // The refusal already comes from the measuring call, before a buffer is involved.
      EXPECT_EQ(xv::WideToNarrow(xv::kCodePageUtf8, name.data(), length, nullptr, 0, xv::kRefuseUnpairedSurrogates), 0);
      EXPECT_EQ(xvplat::LastError(), EINVAL);
      // WidePath gets no length and needs the terminator; `length` was taken before it was added.
      name.push_back(0);
      xvplat::SetLastError(0);
      xv::WidePath path(name.data());
      EXPECT_EQ(path.Get(), nullptr) << before;
      EXPECT_EQ(xvplat::LastError(), EINVAL);
    }
  }
  // Pairs and everything else are spelled as the code page spells them, and terminated.
  std::u16string wide = std::u16string(70, u'p') + u"\u00E9\U0001F600" + std::u16string(20, u'q');
  std::vector<unsigned short> name(wide.begin(), wide.end());
  name.push_back(0);
  xv::WidePath path(name.data());
  ASSERT_NE(path.Get(), nullptr);
  // Building the string reads up to the terminator, so this compares 70 + 2 + 4 + 20 = 96 bytes
  // and checks the ending too.
  EXPECT_EQ(std::string(path.Get()), ModelNarrow(wide));
  const unsigned short empty[] = {0};
  // An empty name is valid and gives an empty path; a null Get() is kept for names that were
  // refused.
  xv::WidePath none(empty);
  ASSERT_NE(none.Get(), nullptr);
  EXPECT_EQ(none.Get()[0], 0);
}

}  // namespace
