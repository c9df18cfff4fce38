// The formatting engine: conversions checked against the C library where the two agree, the
// Microsoft-style size prefixes and %s/%S, wide formats, bounded writes and refused formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/format.h"
#include "text_test_util.h"

namespace {

std::string Narrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int32_t needed = xv::FormatUnits(static_cast<char*>(nullptr), 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed >= 0) {
    out.resize(size_t(needed) + 1);
    int32_t printed = xv::FormatUnits(&out[0], needed + 1, format, args);
    EXPECT_EQ(printed, needed);
    out.resize(size_t(needed));
  } else {
    out = "<bad>";
  }
  va_end(args);
  return out;
}

std::string C(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

TEST(FormatEngine, IntegersMatchTheCLibrary) {
  const char* formats[] = {"%d",  "%5d",  "%-5d|", "%05d", "%+d",  "% d",  "%.3d", "%8.3d", "%-+8.3d|",
                           "%.0d", "%x",  "%#x",   "%#X",  "%#o",  "%o",   "%08X", "%#10x", "%u",
                           "%+5i", "%0-5d|", "%#.0o", "%.0x", "%08.3d"};
  const int values[] = {0, 1, -1, 42, -42, 255, 123456, INT32_MIN, INT32_MAX};
  for (const char* format : formats) {
    for (int value : values) {
      EXPECT_EQ(Narrow(format, value), C(format, value)) << format << " " << value;
    }
  }
}

TEST(FormatEngine, SizePrefixes) {
  EXPECT_EQ(Narrow("%I64d", int64_t(-1234567890123LL)), "-1234567890123");
  EXPECT_EQ(Narrow("%lld|%llx", -5LL, 0xFFFFFFFFFFULL), "-5|ffffffffff");
  EXPECT_EQ(Narrow("%I64u", UINT64_MAX), "18446744073709551615");
  // l is 32 bits wide, as the library's long is.
  EXPECT_EQ(Narrow("%ld %lu", int32_t(-7), uint32_t(4000000000u)), "-7 4000000000");
  EXPECT_EQ(Narrow("%hd %hu %hx", 65535, 65535, 0x12345), "-1 65535 2345");
  EXPECT_EQ(Narrow("%Id %zu %I32d", ptrdiff_t(-3), size_t(5), int32_t(-9)), "-3 5 -9");
  EXPECT_EQ(Narrow("%d %s %d", 1, "two", 3), "1 two 3");
}

TEST(FormatEngine, TextsCharactersAndPointers) {
  EXPECT_EQ(Narrow("[%s][%5s][%-5s][%.2s][%*s][%-*.*s]", "abc", "abc", "abc", "abc", 4, "x", 4, 1, "yz"),
            "[abc][  abc][abc  ][ab][   x][y   ]");
  EXPECT_EQ(Narrow("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Narrow("%c%3c%-3c|", 'a', 'b', 'c'), "a  bc  |");
  EXPECT_EQ(Narrow("%S|%4S|%ls|%hs", W(u"\u00E9"), W(u"ab"), W(u"w"), "n"), "\xC3\xA9|  ab|w|n");
  EXPECT_EQ(Narrow("%S", W(u"\U0001F600")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Narrow("%C%lc", 0x20AC, 'w'), "\xE2\x82\xAC" "w");
  EXPECT_EQ(Narrow("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF");
  EXPECT_EQ(Narrow("100%%"), "100%");
  // A long foreign text goes through the chunked conversion without splitting a character.
  std::u16string wide;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    wide += u"a\u00E9\U0001F600";
    expected += "a\xC3\xA9\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(Narrow("%S", W(wide.c_str())), expected);
  // A surrogate pair across the edge of the first chunk of 64 units.
  const std::u16string edge = std::u16string(63, u'a') + u"\U0001F600b";
  const std::string edgeExpected = std::string(63, 'a') + "\xF0\x9F\x98\x80" "b";
  EXPECT_EQ(Narrow("%ls|%S", W(edge.c_str()), W(edge.c_str())), edgeExpected + "|" + edgeExpected);
}

TEST(FormatEngine, FloatingPoint) {
  const char* formats[] = {"%f", "%.2f", "%10.3f", "%-10.1e|", "%e", "%E", "%g", "%G", "%+.3g", "%#g", "%010.2f", "%a"};
  const double values[] = {0.0, -0.0, 1.5, -2.25, 1e300, 1.0 / 3.0, 123456789.0, 1e-10};
  for (const char* format : formats) {
    for (double value : values) {
      EXPECT_EQ(Narrow(format, value), C(format, value)) << format << " " << value;
    }
  }
  EXPECT_EQ(Narrow("%lf", 2.5), "2.500000");
  std::string large = Narrow("%.600f", 1.0);
  EXPECT_EQ(large.size(), 602u);
  EXPECT_EQ(large.substr(0, 4), "1.00");
}

TEST(FormatEngine, RefusesBadFormats) {
  int sink = 0;
  const char* bad[] = {"%n", "abc%", "%Ld", "%q", "%l", "%2147483648d"};
  for (const char* format : bad) EXPECT_EQ(Narrow(format, &sink), "<bad>") << format;
  EXPECT_EQ(sink, 0);
  EXPECT_EQ(Narrow(nullptr), "<bad>");
}

TEST(FormatEngine, BoundedWrites) {
  char out[8] = "zzzzzzz";
  va_list none{};
  EXPECT_EQ(xv::FormatUnits(out, 4, "abcdef", none), 6);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(xv::FormatUnits(out, 1, "abcdef", none), 6);
  EXPECT_STREQ(out, "");
}

std::u16string Wide(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  DStringW s;
  s.FormatV(W(format), args);
  va_end(args);
  return Text(s);
}

TEST(FormatEngine, WideFormats) {
  EXPECT_EQ(Wide(u"%d|%5.2f|%x", -12, 3.14159, 255u), u"-12| 3.14|ff");
  EXPECT_EQ(Wide(u"%s|%S|%hs|%ls|%ws", W(u"\u20AC"), "\xE2\x82\xAC", "h", W(u"l"), W(u"w")), u"\u20AC|\u20AC|h|l|w");
  EXPECT_EQ(Wide(u"%c%C%hc", 0x3A9, 'n', 'h'), u"\u03A9nh");
  EXPECT_EQ(Wide(u"[%-4s][%4S]", W(u"\u00E9"), "\xC3\xA9"), u"[\u00E9   ][   \u00E9]");
  EXPECT_EQ(Wide(u"%S", "bad\xFF"), u"bad\uFFFD");
  EXPECT_EQ(Wide(u"\u4E2D%d\u6587", 1), u"\u4E2D1\u6587");
}

}  // namespace
