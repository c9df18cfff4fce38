// The platform's code-page conversion between UTF-8 and UTF-16: standard decoding with
// replacement of malformed input, measuring calls and the room rule.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace {

std::u16string ToWide(const std::string& bytes) {
  int32_t needed = xvplat::NarrowToWide(xvplat::kCodePageAnsi, bytes.data(), int32_t(bytes.size()), nullptr, 0);
  std::u16string out(size_t(needed), u'\0');
  if (needed == 0) return out;
  int32_t written = xvplat::NarrowToWide(xvplat::kCodePageUtf8, bytes.data(), int32_t(bytes.size()),
                                         reinterpret_cast<unsigned short*>(&out[0]), needed);
  EXPECT_EQ(written, needed);
  return out;
}

std::string ToNarrow(const std::u16string& units) {
  const auto* data = reinterpret_cast<const unsigned short*>(units.data());
  int32_t needed = xvplat::WideToNarrow(xvplat::kCodePageAnsi, data, int32_t(units.size()), nullptr, 0);
  std::string out(size_t(needed), '\0');
  if (needed == 0) return out;
  EXPECT_EQ(xvplat::WideToNarrow(xvplat::kCodePageAnsi, data, int32_t(units.size()), &out[0], needed), needed);
  return out;
}

TEST(CodePage, DecodesUtf8) {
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
  EXPECT_EQ(ToNarrow(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xD83D)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xDE00))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToNarrow(u"\uFEFF"), "\xEF\xBB\xBF");
}

TEST(CodePage, RoomAndCodePageErrors) {
  unsigned short units[2];
  xvplat::SetLastError(0);
  EXPECT_EQ(xvplat::NarrowToWide(xvplat::kCodePageAnsi, "abc", 3, units, 2), 0);
  EXPECT_EQ(xvplat::LastError(), ERANGE);
  char bytes[3];
  const unsigned short euro[] = {0x20AC};
  EXPECT_EQ(xvplat::WideToNarrow(xvplat::kCodePageAnsi, euro, 1, bytes, 2), 0);
  EXPECT_EQ(xvplat::LastError(), ERANGE);
  EXPECT_EQ(xvplat::NarrowToWide(1252, "abc", 3, nullptr, 0), 0);
  EXPECT_EQ(xvplat::LastError(), EINVAL);
  EXPECT_EQ(xvplat::WideToNarrow(1252, euro, 1, nullptr, 0), 0);
  EXPECT_EQ(xvplat::NarrowToWide(xvplat::kCodePageAnsi, "", 0, nullptr, 0), 0);
}

}  // namespace
