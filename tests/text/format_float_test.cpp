// Floating-point conversions against the C library, byte for byte: random values of every
// magnitude, exact ties, subnormals and the values that round across a power of ten, under every
// flag, width and precision the engine takes, in narrow and wide formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "text/format.h"
#include "text_test_util.h"

namespace {

std::string Ours(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DString s;
  int32_t done = s.FormatV(format, args);
  va_end(args);
  return done == 1 ? Text(s) : "<failed>";
}

std::string Theirs(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(size_t(needed) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, args);
  va_end(args);
  out.resize(size_t(needed));
  return out;
}

std::u16string Widened(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string OursWide(const std::u16string& format, double value) {
  DStringW s;
  return s.Format(W(format.c_str()), value) == 1 ? Text(s) : u"<failed>";
}

// Values that stress the digit generation: any bit pattern, short decimals, exact ties at every
// position, integers near 2^53 and 2^64, subnormals, and values just below a power of ten.
double RandomValue(std::mt19937_64& random) {
  std::uniform_int_distribution<int> kind(0, 7);
  switch (kind(random)) {
    case 0: {
      uint64_t bits = random();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return std::isnan(value) ? 1.0 : value;
    }
    case 1:
      return double(int64_t(random() % 2000001) - 1000000) / std::pow(10.0, double(random() % 8));
    case 2:  // k + 1/2 scaled by a power of two: exact ties for some precision
      return std::ldexp(double(random() % 100000) + 0.5, -int(random() % 20));
    case 3:
      return double(random() >> (random() % 64));
    case 4: {
      uint64_t bits = random() % (uint64_t(1) << 52);  // a subnormal
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 5:
      return std::nextafter(std::pow(10.0, double(int(random() % 40) - 20)), 0.0);
    case 6:
      return std::ldexp(double(random() % (uint64_t(1) << 53)), int(random() % 200) - 100);
    default:
      return (random() & 1 ? -1.0 : 1.0) * double(random() % 1000) / 8.0;
  }
}

std::string RandomDirective(std::mt19937_64& random) {
  static const char kConversions[] = "fFeEgGaA";
  static const char kFlags[] = "-+ #0";
  static const int kPrecisions[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 15, 16, 17, 18, 19, 20, 21, 25, 30, 40, 60, 100, 340, 766, 767, 768, 1074, 1075, 1100};
  std::string directive = "%";
  for (int i = 0; i < 5; ++i) {
    if (random() % 4 == 0) directive += kFlags[i];
  }
  if (random() % 3 == 0) directive += std::to_string(random() % 40);
  switch (random() % 4) {
    case 0:
      break;
    case 1:
      directive += ".";
      break;
    default:
      directive += "." + std::to_string(kPrecisions[random() % (sizeof kPrecisions / sizeof kPrecisions[0])]);
      break;
  }
  directive += kConversions[random() % 8];
  return directive;
}

TEST(FormatFloat, MatchesTheCLibraryOnRandomValuesAndDirectives) {
  std::mt19937_64 random(2024);
  for (int i = 0; i < 60000; ++i) {
    double value = RandomValue(random);
    std::string format = RandomDirective(random);
    std::string expected = Theirs(format.c_str(), value);
    ASSERT_EQ(Ours(format.c_str(), value), expected) << format << " " << std::hexfloat << value;
    if (i % 16 == 0) {
      std::u16string wide(format.begin(), format.end());
      ASSERT_EQ(OursWide(wide, value), Widened(expected)) << format << " " << std::hexfloat << value;
    }
  }
}

TEST(FormatFloat, SpecialValuesAndPadding) {
  const double values[] = {0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(), 0.5, 1.5, 2.5, 9.5, 0.05, 0.95, 999999.5};
  const char* formats[] = {"%f",    "%08f",   "%-8f|",  "%+f",   "% f",    "%#.0f", "%.0f",  "%e",     "%#.0e",
                           "%012e", "%g",     "%#g",    "%#.0g", "%.0g",   "%G",    "%010G", "%a",     "%A",
                           "%#a",   "%.0a",   "%#.0A",  "%015a", "%-+12a|", "%.3a", "%F",    "%E",     "%+ 9.2f",
                           "%.1f",  "%#.1g",  "%.20g",  "%.17e", "%.19f",  "%.30f"};
  for (const char* format : formats) {
    for (double value : values) {
      EXPECT_EQ(Ours(format, value), Theirs(format, value)) << format << " " << value;
    }
  }
  // A width and precision from the arguments, a negative width meaning left-aligned.
  EXPECT_EQ(Ours("%*.*f|%*e", -9, 2, 3.14159, 12, 2.5), Theirs("%*.*f|%*e", -9, 2, 3.14159, 12, 2.5));
}

// Precisions past the last digit that is not zero only add zeros, before the exponent where
// there is one.
TEST(FormatFloat, HugePrecisions) {
  const char* formats[] = {"%.5000f", "%.5000e", "%#.5000g", "%.5000g", "%.5000a", "%#.5000G", "%-5100.4000f|"};
  const double values[] = {1.0 / 3.0, 1e300, 5e-324, 123.456, -0.0, 1e-300};
  for (const char* format : formats) {
    for (double value : values) {
      EXPECT_EQ(Ours(format, value), Theirs(format, value)) << format << " " << value;
    }
  }
  std::string huge = Ours("%.100000000f", 1.5);
  ASSERT_EQ(huge.size(), 100000002u);
  EXPECT_EQ(huge.substr(0, 4), "1.50");
  EXPECT_EQ(huge.find_first_not_of('0', 3), std::string::npos);
}

}  // namespace
