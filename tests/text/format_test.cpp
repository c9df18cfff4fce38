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

std::u16string Wide(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  DStringW s;
  s.FormatV(W(format), args);
  va_end(args);
  return Text(s);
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

// hh, j and t read the argument types' own widths (intmax_t and ptrdiff_t are 64 bits here).
TEST(FormatEngine, CharMaxAndPtrdiffSizesMatchTheCLibrary) {
  const char* charFormats[] = {"%hhd", "%hhu", "%hhx", "%#hho", "%+5hhi", "%-4hhX|", "%.3hhd"};
  const int charValues[] = {0, 127, 128, 255, 256, -1, -128, -129, 0x1234, INT32_MIN};
  for (const char* format : charFormats) {
    for (int value : charValues) EXPECT_EQ(Narrow(format, value), C(format, value)) << format << " " << value;
  }
  const char* maxFormats[] = {"%jd", "%ju", "%jx", "%#jo", "%-+24jd|", "%024jX"};
  const intmax_t maxValues[] = {0, -1, INTMAX_MIN, INTMAX_MAX, intmax_t(1) << 40};
  for (const char* format : maxFormats) {
    for (intmax_t value : maxValues) EXPECT_EQ(Narrow(format, value), C(format, value)) << format << " " << value;
  }
  const char* ptrdiffFormats[] = {"%td", "%tu", "%tx", "%08ti", "% td"};
  const ptrdiff_t ptrdiffValues[] = {0, -1, PTRDIFF_MIN, PTRDIFF_MAX, ptrdiff_t(1) << 33};
  for (const char* format : ptrdiffFormats) {
    for (ptrdiff_t value : ptrdiffValues) EXPECT_EQ(Narrow(format, value), C(format, value)) << format << " " << value;
  }
  // The next argument is read from the right place after each of them.
  EXPECT_EQ(Narrow("%hhd|%jd|%td|%d", 511, INTMAX_MIN, ptrdiff_t(-2), 9), "-1|-9223372036854775808|-2|9");
}

// L takes a double: the format's long double is a double.
TEST(FormatEngine, LongDoubleSizeTakesADouble) {
  const char* formats[] = {"%Lf", "%.3Le", "%LG", "%-12.2LF|", "%+La"};
  const double values[] = {0.0, -2.25, 1e300, 1.0 / 3.0};
  for (const char* format : formats) {
    std::string plain(format);
    plain.erase(plain.find('L'), 1);
    for (double value : values) EXPECT_EQ(Narrow(format, value), C(plain.c_str(), value)) << format << " " << value;
  }
  EXPECT_EQ(Narrow("%Lf %d", 1.5, 3), "1.500000 3");
}

// A precision on text of the other width bounds the converted output and never cuts a character:
// at most n UTF-8 bytes in a narrow format, at most n units in a wide one.
TEST(FormatEngine, PrecisionOnOtherWidthTextKeepsCharactersWhole) {
  const struct {
    const char* format;
    const char16_t* text;
    const char* expected;
  } toNarrow[] = {
      {"%.2S", u"\u20ACuro", ""},
      {"%.3S", u"\u20ACuro", "\xE2\x82\xAC"},
      {"%.4S", u"\u20AC uro", "\xE2\x82\xAC "},
      {"%.5S", u"\u20ACuro", "\xE2\x82\xAC" "ur"},
      {"%.3S", u"\U0001F600", ""},
      {"%.4S", u"\U0001F600a", "\xF0\x9F\x98\x80"},
      {"%.4S", u"a\U0001F600", "a"},
      {"%.2S", u"\xD800" u"a", ""},                // an unpaired surrogate is the three bytes of U+FFFD
      {"%.3S", u"\xD800" u"a", "\xEF\xBF\xBD"},
      {"%.0S", u"abc", ""},
      {"%.9S", u"ab", "ab"},
      {"[%5.3S]", u"\u20ACuro", "[  \xE2\x82\xAC]"},  // the width pads the bounded output
      {"[%-4.2S]", u"\u20ACuro", "[    ]"},
  };
  for (const auto& c : toNarrow) EXPECT_EQ(Narrow(c.format, W(c.text)), c.expected) << c.format;

  const struct {
    const char16_t* format;
    const char* text;
    const char16_t* expected;
  } toWide[] = {
      {u"%.1S", "\xF0\x9F\x98\x80", u""},
      {u"%.2S", "\xF0\x9F\x98\x80z", u"\U0001F600"},
      {u"%.3S", "a\xF0\x9F\x98\x80", u"a\U0001F600"},
      {u"%.2S", "a\xF0\x9F\x98\x80", u"a"},
      {u"%.1S", "\xE2\x82\xAC uro", u"\u20AC"},
      {u"%.2S", "\xE2\x82\xAC uro", u"\u20AC "},
      {u"%.2S", "\xE2\x82" "AB", u"\uFFFD" "A"},  // a cut sequence is one U+FFFD unit
      {u"[%3.1S]", "\xC3\xA9t\xC3\xA9", u"[  \u00E9]"},
  };
  for (const auto& c : toWide) EXPECT_EQ(Wide(c.format, c.text), c.expected) << c.text;

  // With a precision the text need not be terminated: it is read no further than the output.
  const unsigned short wide[2] = {'a', 'b'};
  EXPECT_EQ(Narrow("%.2S", wide), "ab");
  const char narrow[3] = {'\xC3', '\xA9', 'x'};
  EXPECT_EQ(Wide(u"%.2S", narrow), u"\u00E9x");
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
  // hh, j and t size integers only and L floating point only.
  const char* bad[] = {"%n", "abc%", "%Ld", "%q", "%l", "%2147483648d", "%hhs", "%jc", "%tp", "%LS", "%hhf", "%jg", "%Lx"};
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

TEST(FormatEngine, WideFormats) {
  EXPECT_EQ(Wide(u"%d|%5.2f|%x", -12, 3.14159, 255u), u"-12| 3.14|ff");
  EXPECT_EQ(Wide(u"%s|%S|%hs|%ls|%ws", W(u"\u20AC"), "\xE2\x82\xAC", "h", W(u"l"), W(u"w")), u"\u20AC|\u20AC|h|l|w");
  EXPECT_EQ(Wide(u"%c%C%hc", 0x3A9, 'n', 'h'), u"\u03A9nh");
  EXPECT_EQ(Wide(u"%hhd|%jd|%td|%Lf|%hhu", 300, intmax_t(-5), ptrdiff_t(7), 0.5, -1), u"44|-5|7|0.500000|255");
  EXPECT_EQ(Wide(u"[%-4s][%4S]", W(u"\u00E9"), "\xC3\xA9"), u"[\u00E9   ][   \u00E9]");
  EXPECT_EQ(Wide(u"%S", "bad\xFF"), u"bad\uFFFD");
  EXPECT_EQ(Wide(u"\u4E2D%d\u6587", 1), u"\u4E2D1\u6587");
}

}  // namespace
