// The number parsers: values, character counts, wrap-around, and the exact double operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "xvbase/numbers.h"

namespace {

// Runs tables of texts through the integer and floating-point parsers and checks two results for
// each: the value and the count of characters used. Widen and Units turn a narrow text into 16-bit
// units, so the int and double tables check both overloads against the same expected results.
// Doubles are compared as bit patterns through Bits, because the tests pin the exact rounding and
// the sign of zero.
std::u16string Widen(const char* text) {
  std::u16string wide;
  // Going through unsigned char keeps a byte such as 0xC2 at 0x00C2; a signed char would be
  // sign-extended to 0xFFC2.
  for (const char* p = text; *p != 0; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return wide;
}

// The pointer borrows the string's buffer, so the string must outlive the call and stay unchanged.
const unsigned short* Units(const std::u16string& text) { return reinterpret_cast<const unsigned short*>(text.c_str()); }

struct IntCase {
  const char* text;
  int32_t length;  // -2: the text's own length
  int32_t value;
  // Negative when blanks or a sign were passed but no digit followed: " -" gives -2, "- 5" gives
  // -1.
  int32_t count;
};

TEST(A2Int, ValuesAndCounts) {
  const IntCase cases[] = {
      {"  -42x", -2, -42, 5},
      {"+7", -2, 7, 2},
      {"0", -2, 0, 1},
      {"-000", -2, 0, 4},
      {"abc", -2, 0, 0},
      {"   ", -2, 0, -3},
      {" -", -2, 0, -2},
      {"", -2, 0, 0},
      {"12345678901", -2, 1234567890, 10},
      {"0000012345678901", -2, 1234567890, 15},
      {"2147483648", -2, INT32_MIN, 10},
      {"9999999999", -2, 1410065407, 10},
      {"-2147483648", -2, INT32_MIN, 11},
      {"0x1F", -2, 0, 1},
      {"12.5", -2, 12, 2},
      {"1 2", -2, 1, 1},
      {"123", 2, 12, 2},
      {"123", -1, 123, 3},
      {"\v\f\r\n\t 5", -2, 5, 7},
      {"- 5", -2, 0, -1},
      {"+-5", -2, 0, -1},
      {"\xC2\xA0" "5", -2, 0, 0},
      // The shapes taken first: after one space, with a minus, and what falls back from them.
      {" 42 ", -2, 42, 3},
      {" -7", -2, -7, 3},
      {" 0", -2, 0, 2},
      {" -0", -2, 0, 3},
      {" 5", 1, 0, -1},
      // Runs of eight digits read as one word: whole, cut by the length, ended inside the word.
      {"12345678", -2, 12345678, 8},
      {"123456789 ", -2, 123456789, 9},
      {"123456789012", 9, 123456789, 9},
      {" -1234567890", -2, -1234567890, 12},
      {"1234567\xFF" "9", -2, 1234567, 7},
      {"12\xFA" "45678901", -2, 12, 2},
      {"1234:678901", -2, 1234, 4},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t length = c.length == -2 ? int32_t(std::strlen(c.text)) : c.length;
    int32_t count = 99;
    EXPECT_EQ(a2int(c.text, length, &count), c.value);
    EXPECT_EQ(count, c.count);
    std::u16string wide = Widen(c.text);
    count = 99;
    EXPECT_EQ(a2int(Units(wide), length, &count), c.value);
    EXPECT_EQ(count, c.count);
  }
  EXPECT_EQ(a2int("77", 2, nullptr), 77);
  // Wide units above 0x7F are never digits, signs or white space.
  // Units whose low byte would be a digit, a sign or white space are none of them either.
  const unsigned short lookalikes[][3] = {{0xFF11, 0}, {0x0131, 0}, {0x0120, '5', 0}, {0x012D, '5', 0},
                                          {0x0109, '5', 0}, {'7', 0x0138, 0}};
  const int32_t values[] = {0, 0, 0, 0, 0, 7};
  const int32_t counts[] = {0, 0, 0, 0, 0, 1};
  for (size_t k = 0; k < std::size(lookalikes); ++k) {
    int32_t count = 99;
    EXPECT_EQ(a2int(lookalikes[k], -1, &count), values[k]) << k;
    EXPECT_EQ(count, counts[k]) << k;
  }
}

TEST(A2Int64, SixtyFourBitWrapAround) {
  const struct {
    const char* text;
    int64_t value;
    int32_t count;
  } cases[] = {
      {"-9223372036854775808", INT64_MIN, 20},
      {"18446744073709551615", -1, 20},
      {"99999999999999999999", 7766279631452241919LL, 20},
      {"123456789012345678901", -6101065172474983726LL, 20},
      {"-12345678901234567890", -1234567890123456789LL, 20},  // 19 digits after a minus
      {"  +00042", 42, 8},
      {"x", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (int32_t length : {-1, int32_t(std::strlen(c.text))}) {
      int32_t count = 99;
      EXPECT_EQ(a2int64xv(c.text, length, &count), c.value);
      EXPECT_EQ(count, c.count);
    }
  }
}

// Comparing with == would accept 0.0 for the -0.0 that "-" and "-0" must give.
uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(A2Double, ValuesAndCounts) {
  double tenfold = 1.0;
  // Repeated multiplication rounds at each step, so the result can differ from the literal 1e123.
  // "1e1234" expects it because three exponent digits are read and the 4 is left.
  for (int i = 0; i < 123; ++i) tenfold *= 10.0;
  const struct {
    const char* text;
    double value;
    int32_t count;
  } cases[] = {
      {"1.5", 1.5, 3},          {"-.5e1", -5.0, 5},     {".5", 0.5, 2},         {"5.", 5.0, 2},
      {".", 0.0, 1},            {"1e", 1.0, 2},         {"1e+", 1.0, 3},        {"1ex", 1.0, 2},
      {"2D3", 2000.0, 3},       {"1e1234", tenfold, 5}, {"1e007", 1e7, 5},      {"e5", 0.0, 0},
      {"-", -0.0, -1},          {"-0", -0.0, 2},        {"12.25", 12.25, 5},    {"  2.5e-1x", 0.25, 8},
      {"0.3", 3 * 0.1, 3},      {"0.7", 0.7000000000000001, 3},                 {"1d-2", 1.0 / 10.0 / 10.0, 4},
      // Each product is rounded before its sum: a fused multiply-add gives other doubles here.
      {"0.15", 0x1.3333333333334p-3, 4}, {"0.67", 0x1.570a3d70a3d72p-1, 4},
      {"12345678901234567891", 0x1.56a95319d63e2p+63, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t count = 99;
    double value = a2double(c.text, -1, &count);
    EXPECT_EQ(Bits(value), Bits(c.value)) << value;
    EXPECT_EQ(count, c.count);
    std::u16string wide = Widen(c.text);
    count = 99;
    EXPECT_EQ(Bits(a2double(Units(wide), -1, &count)), Bits(c.value));
    EXPECT_EQ(count, c.count);
  }
  EXPECT_EQ(a2double("0.3", -1, nullptr), 0.30000000000000004);
  EXPECT_NE(a2double("0.3", -1, nullptr), 0.3);
  EXPECT_TRUE(std::isinf(a2double("1e999", -1, nullptr)));
  int32_t count = 99;
  // The length cuts the text to "1.", and the point still counts as a used character.
  EXPECT_EQ(a2double("1.5", 2, &count), 1.0);
  EXPECT_EQ(count, 2);
}

// Fraction digits are scaled by 0.1, 0.1 / 10, ... as if each scale were divided anew, also far
// past the point where the scale becomes subnormal and then 0.
TEST(A2Double, LongFractionsMatchOneDivisionAtATime) {
  for (size_t digits : {5u, 17u, 40u, 330u, 500u}) {
    std::string text = "7.";
    for (size_t k = 0; k < digits; ++k) text += char('1' + k % 9);
    double expected = 7.0, scale = 0.1;
    for (size_t k = 0; k < digits; ++k) {
      expected = expected + (1 + k % 9) * scale;
      scale = scale / 10.0;
    }
    int32_t count = 0;
    EXPECT_EQ(Bits(a2double(text.c_str(), int32_t(text.size()), &count)), Bits(expected)) << digits;
    EXPECT_EQ(count, int32_t(text.size()));
  }
}

}  // namespace
