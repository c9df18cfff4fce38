// Case mapping checked against the Unicode data file itself: every BMP unit, wide and as UTF-8,
// the narrow rule that keeps the byte length, the string classes' use of the tables, and the
// A-Z-only case-blind comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/case_mapping.h"
#include "text/code_points.h"
#include "text_test_util.h"

namespace {

constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";
constexpr uint32_t kUnits = 0x10000;

// The simple mappings of the data file that take one BMP unit to one BMP unit; all other units
// map to themselves.
struct SimpleMappings {
  std::vector<unsigned short> upper;
  std::vector<unsigned short> lower;
};

const SimpleMappings* Mappings() {
  static const SimpleMappings* mappings = [] {
    std::ifstream data(kUnicodeData);
    if (!data) return static_cast<const SimpleMappings*>(nullptr);
    auto* result = new SimpleMappings;
    for (uint32_t unit = 0; unit < kUnits; ++unit) {
      result->upper.push_back(static_cast<unsigned short>(unit));
      result->lower.push_back(static_cast<unsigned short>(unit));
    }
    std::string line;
    while (std::getline(data, line)) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
      uint32_t code = std::stoul(fields[0], nullptr, 16);
      if (code >= kUnits || fields.size() < 14) continue;
      if (!fields[12].empty() && std::stoul(fields[12], nullptr, 16) < kUnits) {
        result->upper[code] = static_cast<unsigned short>(std::stoul(fields[12], nullptr, 16));
      }
      if (!fields[13].empty() && std::stoul(fields[13], nullptr, 16) < kUnits) {
        result->lower[code] = static_cast<unsigned short>(std::stoul(fields[13], nullptr, 16));
      }
    }
    return static_cast<const SimpleMappings*>(result);
  }();
  return mappings;
}

std::string Hex(uint32_t unit) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", unit);
  return text;
}

std::string Utf8(uint32_t code) {
  unsigned char bytes[xv::kMaxUtf8Bytes];
  return std::string(reinterpret_cast<char*>(bytes), size_t(xv::EncodeUtf8(code, bytes)));
}

class CaseMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Mappings = Mappings();
    ASSERT_NE(m_Mappings, nullptr) << kUnicodeData << " is missing: install unicode-data (scripts/install-deps.sh)";
  }
  const SimpleMappings* m_Mappings = nullptr;
};

TEST_F(CaseMapping, EveryBmpUnitAsTheUnicodeData) {
  const struct {
    const char* name;
    void (*map)(unsigned short*, size_t);
    const std::vector<unsigned short>& expected;
  } directions[] = {{"upper", xv::UpperCaseWide, m_Mappings->upper}, {"lower", xv::LowerCaseWide, m_Mappings->lower}};
  for (const auto& direction : directions) {
    std::vector<unsigned short> units(kUnits);
    for (uint32_t unit = 0; unit < kUnits; ++unit) units[unit] = static_cast<unsigned short>(unit);
    direction.map(units.data(), units.size());
    std::string wrong;
    for (uint32_t unit = 0; unit < kUnits; ++unit) {
      if (units[unit] != direction.expected[unit]) wrong += " " + Hex(unit) + "->" + Hex(units[unit]);
    }
    EXPECT_EQ(wrong, "") << direction.name;
  }
}

// Every BMP character as UTF-8, in one text: mapped exactly when its mapping has as many bytes.
TEST_F(CaseMapping, NarrowTextKeepsItsByteLength) {
  const struct {
    const char* name;
    void (*map)(char*, size_t);
    const std::vector<unsigned short>& expected;
  } directions[] = {{"upper", xv::UpperCaseNarrow, m_Mappings->upper},
                    {"lower", xv::LowerCaseNarrow, m_Mappings->lower}};
  for (const auto& direction : directions) {
    std::string text;
    std::string expected;
    int32_t kept = 0;
    for (uint32_t code = 0; code < kUnits; ++code) {
      if (xv::IsHighSurrogate(code) || xv::IsLowSurrogate(code)) continue;
      std::string original = Utf8(code);
      std::string mapped = Utf8(direction.expected[code]);
      if (mapped.size() != original.size()) ++kept;
      text += original;
      expected += mapped.size() == original.size() ? mapped : original;
    }
    direction.map(&text[0], text.size());
    EXPECT_TRUE(text == expected) << direction.name;
    EXPECT_GT(kept, 0) << direction.name;  // the rule has work to do, e.g. U+212A KELVIN SIGN to 'k'
  }
}

TEST(CaseMappingNarrow, LeavesMalformedAndFourByteCharactersAlone) {
  const struct {
    std::string text;
    std::string upper;
  } cases[] = {
      {"a\xC3\xA9\xC4\xB1\xE1\xBA\xA1z", "A\xC3\x89\xC4\xB1\xE1\xBA\xA0Z"},  // dotless i's 'I' would shorten it
      {"\xF0\x90\x90\xA8" "a", "\xF0\x90\x90\xA8" "A"},                      // four-byte letters stay
      {"\x80\xC3", "\x80\xC3"},                                              // stray continuation, cut lead
      {"\xC3" "a", "\xC3" "A"},                                              // a lead without its byte
      {"\xE0\x80\xA1" "b", "\xE0\x80\xA1" "B"},                              // overlong form
      {"\xED\xA0\x80\xC3\xA9", "\xED\xA0\x80\xC3\x89"},                      // encoded surrogate
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    xv::UpperCaseNarrow(&text[0], text.size());
    EXPECT_EQ(text, c.upper);
  }
}

// The string classes map through these tables: letters the old hand-picked ranges missed.
TEST(CaseMappingStrings, ReachTheWholeTable) {
  DStringW wide(W(u"\u0345\u13A0\u1F00\u2126\u212A\uA77D"), -1);
  wide.ToUpper();
  wide.ToLower();
  EXPECT_EQ(Text(wide), u"\u03B9\uAB70\u1F00\u03C9k\u1D79");
  DString narrow("\xE1\xBC\x80\xE2\x84\xAA", -1);  // U+1F00 and KELVIN SIGN, whose 'k' has one byte
  narrow.ToUpper();
  EXPECT_EQ(Text(narrow), "\xE1\xBC\x88\xE2\x84\xAA");
}

TEST(CompareFolded, OnlyAToZFold) {
  const unsigned short a[] = {'A', 'b', 0xC9, '['};
  const unsigned short b[] = {'a', 'B', 0xC9, '['};
  const unsigned short c[] = {'a', 'B', 0xE9, '{'};
  EXPECT_EQ(xv::CompareFoldedWide(a, b, 4), 0);
  EXPECT_LT(xv::CompareFoldedWide(a, c, 4), 0);
  EXPECT_EQ(xv::CompareFoldedWide(a, c, 2), 0);
}

}  // namespace
