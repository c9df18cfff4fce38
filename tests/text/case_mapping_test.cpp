// The platform's buffer case mapping, checked unit by unit against the C library's Unicode
// tables: whatever it maps must map the same way there, and the ranges it claims must be whole.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

#include "platform/platform.h"

namespace {

class CaseMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (m_Locale == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no C.UTF-8 locale to compare with";
  }
  void TearDown() override {
    if (m_Locale != static_cast<locale_t>(nullptr)) freelocale(m_Locale);
  }

  unsigned short Upper(unsigned short unit) const {
    xvplat::UpperCaseWide(&unit, 1);
    return unit;
  }
  unsigned short Lower(unsigned short unit) const {
    xvplat::LowerCaseWide(&unit, 1);
    return unit;
  }

  locale_t m_Locale = static_cast<locale_t>(nullptr);
};

TEST_F(CaseMapping, AgreesWithTheUnicodeTables) {
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    unsigned short u = static_cast<unsigned short>(unit);
    if (Upper(u) != u) {
      EXPECT_EQ(uint32_t(Upper(u)), uint32_t(towupper_l(wint_t(unit), m_Locale))) << std::hex << unit;
    }
    if (Lower(u) != u) {
      EXPECT_EQ(uint32_t(Lower(u)), uint32_t(towlower_l(wint_t(unit), m_Locale))) << std::hex << unit;
    }
  }
}

TEST_F(CaseMapping, CoversTheCommonAlphabets) {
  const struct {
    uint32_t first, last;
  } ranges[] = {{0x0000, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x0531, 0x0586},
                {0x0500, 0x052F}, {0x1E00, 0x1E95}, {0x1EA0, 0x1EFF}, {0x2160, 0x217F},
                {0x24B6, 0x24E9}, {0x2C00, 0x2C5F}, {0xFF21, 0xFF5A}};
  for (const auto& range : ranges) {
    for (uint32_t unit = range.first; unit <= range.last; ++unit) {
      unsigned short u = static_cast<unsigned short>(unit);
      wint_t upper = towupper_l(wint_t(unit), m_Locale);
      wint_t lower = towlower_l(wint_t(unit), m_Locale);
      if (upper <= 0xFFFF) {
        EXPECT_EQ(uint32_t(Upper(u)), uint32_t(upper)) << std::hex << unit;
      }
      if (lower <= 0xFFFF) {
        EXPECT_EQ(uint32_t(Lower(u)), uint32_t(lower)) << std::hex << unit;
      }
    }
  }
}

TEST(CaseMappingNarrow, KeepsTheByteLength) {
  std::string text = "a\xC3\xA9\xC4\xB1\xE1\xBA\xA1\xF0\x9F\x98\x80z";  // a e-acute dotless-i a-dot-below emoji z
  xvplat::UpperCaseNarrow(&text[0], text.size());
  // Dotless i's capital is the one-byte 'I': it would shorten the text, so it stays.
  EXPECT_EQ(text, "A\xC3\x89\xC4\xB1\xE1\xBA\xA0\xF0\x9F\x98\x80Z");
  xvplat::LowerCaseNarrow(&text[0], text.size());
  EXPECT_EQ(text, "a\xC3\xA9\xC4\xB1\xE1\xBA\xA1\xF0\x9F\x98\x80z");
}

TEST(CompareFolded, OnlyAToZFold) {
  const unsigned short a[] = {'A', 'b', 0xC9, '['};
  const unsigned short b[] = {'a', 'B', 0xC9, '['};
  const unsigned short c[] = {'a', 'B', 0xE9, '{'};
  EXPECT_EQ(xvplat::CompareFoldedWide(a, b, 4), 0);
  EXPECT_LT(xvplat::CompareFoldedWide(a, c, 4), 0);
  EXPECT_EQ(xvplat::CompareFoldedWide(a, c, 2), 0);
}

}  // namespace
