// DStringW and DString as std::u16string_view and std::string_view: views of the buffer without
// a copy, construction, append and assignment from views (embedded zeros, the string's own
// text, views too long for the class), and comparisons with views.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/allocator_layout.h"
#include "text_test_util.h"
#include "xvbase/std.h"

namespace {

using namespace std::literals;

constexpr std::u16string_view kWideWithZeros = u"a\0b\0\0c"sv;
constexpr std::string_view kNarrowWithZeros = "x\0\0yz\0"sv;

TEST(StringViews, ViewTheBufferItselfZerosIncluded) {
  DStringW none;
  EXPECT_EQ(xvbase::view(none).data(), nullptr);
  EXPECT_TRUE(xvbase::view(none).empty());
  DStringW empty(10);
  EXPECT_NE(xvbase::view(empty).data(), nullptr);
  EXPECT_TRUE(xvbase::view(empty).empty());

  DStringW wide = xvbase::make_dstringw(kWideWithZeros);
  EXPECT_EQ(wide.GetLength(), kWideWithZeros.size());
  EXPECT_EQ(xvbase::view(wide), kWideWithZeros);
  EXPECT_EQ(static_cast<const void*>(xvbase::view(wide).data()), static_cast<const unsigned short*>(wide));
  EXPECT_EQ(wide.At(5), u'c');

  DString narrow = xvbase::make_dstring(kNarrowWithZeros);
  EXPECT_EQ(narrow.GetLength(), kNarrowWithZeros.size());
  EXPECT_EQ(xvbase::view(narrow), kNarrowWithZeros);
  EXPECT_EQ(xvbase::view(narrow).data(), static_cast<const char*>(narrow));
  EXPECT_EQ(Capacity(narrow), 32);  // the class's own growth rule

  // An empty view gives the no-buffer state, as Copy of an empty text does.
  EXPECT_EQ(static_cast<const unsigned short*>(xvbase::make_dstringw(u""sv)), nullptr);
  EXPECT_EQ(static_cast<const char*>(xvbase::make_dstring(std::string_view())), nullptr);
}

TEST(StringViews, AppendAndAssignFollowTheClassesResults) {
  DStringW wide;
  EXPECT_EQ(xvbase::append(wide, u""sv), 1);
  EXPECT_EQ(static_cast<const unsigned short*>(wide), nullptr);
  EXPECT_EQ(xvbase::append(wide, kWideWithZeros), 0);
  EXPECT_EQ(Capacity(wide), 7);  // full: the next append replaces the buffer
  // The string's own text, read while the buffer is replaced to make room for it.
  EXPECT_EQ(xvbase::append(wide, xvbase::view(wide).substr(1, 4)), 0);
  EXPECT_EQ(xvbase::view(wide), u"a\0b\0\0c\0b\0\0"sv);
  EXPECT_EQ(xvbase::append(wide, u"\0!"sv), 0);
  EXPECT_EQ(xvbase::view(wide), u"a\0b\0\0c\0b\0\0\0!"sv);
  EXPECT_EQ(xvbase::assign(wide, xvbase::view(wide).substr(2, 3)), 0);
  EXPECT_EQ(xvbase::view(wide), u"b\0\0"sv);
  EXPECT_EQ(xvbase::assign(wide, u""sv), 1);
  EXPECT_EQ(static_cast<const unsigned short*>(wide), nullptr);

  DString narrow = xvbase::make_dstring("abcd");
  EXPECT_EQ(xvbase::append(narrow, xvbase::view(narrow)), 0);
  EXPECT_EQ(xvbase::append(narrow, kNarrowWithZeros), 0);
  EXPECT_EQ(xvbase::view(narrow), "abcdabcdx\0\0yz\0"sv);
  EXPECT_EQ(xvbase::assign(narrow, "\0\0"sv), 0);
  EXPECT_EQ(xvbase::view(narrow), "\0\0"sv);
}

TEST(StringViews, RefuseViewsTooLongForTheClassAndKeepTheTextOnFailure) {
  // Never read: a length beyond the class's limit is refused before the text is touched.
  static const char16_t unit = u'x';
  std::u16string_view hugeWide(&unit, xvbase::kMaxStringLength + 1);
  std::string_view hugeNarrow("x", size_t{1} << 32);
  DStringW wide = xvbase::make_dstringw(u"keep"sv);
  DString narrow = xvbase::make_dstring("keep");
  EXPECT_EQ(xvbase::append(wide, hugeWide), E_INVALIDARG);
  EXPECT_EQ(xvbase::assign(wide, hugeWide), E_INVALIDARG);
  EXPECT_EQ(xvbase::append(narrow, hugeNarrow), E_INVALIDARG);
  EXPECT_EQ(xvbase::assign(narrow, hugeNarrow), E_INVALIDARG);
  EXPECT_EQ(xvbase::view(wide), u"keep"sv);
  EXPECT_EQ(xvbase::view(narrow), "keep"sv);
  EXPECT_EQ(static_cast<const unsigned short*>(xvbase::make_dstringw(hugeWide)), nullptr);
  EXPECT_EQ(static_cast<const char*>(xvbase::make_dstring(hugeNarrow)), nullptr);

  xv::SetAllocationFailureCountdown(0, 100);
  EXPECT_EQ(xvbase::append(wide, std::u16string(100, u'y')), E_OUTOFMEMORY);
  EXPECT_EQ(xvbase::append(narrow, std::string(100, 'y')), E_OUTOFMEMORY);
  DStringW failed = xvbase::make_dstringw(u"no room"sv);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(xvbase::view(wide), u"keep"sv);
  EXPECT_EQ(xvbase::view(narrow), "keep"sv);
  EXPECT_EQ(static_cast<const unsigned short*>(failed), nullptr);
}

TEST(StringViews, CompareTextsUnitByUnit) {
  struct Case {
    std::u16string_view text;
    std::u16string_view other;
    bool equal;
  };
  const Case cases[] = {
      {u"abc"sv, u"abc"sv, true},         {u"abc"sv, u"abd"sv, false},      {u"abc"sv, u"ab"sv, false},
      {u"ab"sv, u"abc"sv, false},         {u"a\0b"sv, u"a\0b"sv, true},     {u"a\0b"sv, u"a\0c"sv, false},
      {u"a\0b"sv, u"a"sv, false},         {u""sv, u""sv, true},             {u""sv, u"\0"sv, false},
      {u"ABC"sv, u"abc"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " / " + std::string(c.other.begin(), c.other.end()));
    DStringW wide = xvbase::make_dstringw(c.text);
    EXPECT_EQ(wide == c.other, c.equal);
    EXPECT_EQ(c.other == wide, c.equal);
    EXPECT_EQ(wide != c.other, !c.equal);
    EXPECT_EQ(c.other != wide, !c.equal);
    std::string narrowText(c.text.begin(), c.text.end());
    std::string narrowOther(c.other.begin(), c.other.end());
    DString narrow = xvbase::make_dstring(narrowText);
    EXPECT_EQ(narrow == std::string_view(narrowOther), c.equal);
    EXPECT_EQ(narrowOther == narrow, c.equal);
    EXPECT_EQ(narrow != narrowOther, !c.equal);
  }
  // Both empty states equal an empty view; std strings and wide literals take part.
  DStringW none;
  DStringW empty(4);
  EXPECT_TRUE(none == u""sv);
  EXPECT_TRUE(empty == std::u16string());
  EXPECT_TRUE(xvbase::make_dstringw(u"hi"sv) == u"hi");
  EXPECT_TRUE(xvbase::make_dstring("hi") == std::string("hi"));
  // Pointer comparisons keep the meaning the classes' conversions give them.
  DString noBuffer;
  EXPECT_TRUE(noBuffer == nullptr);
  EXPECT_FALSE(empty == nullptr);
  EXPECT_TRUE(xvbase::view(noBuffer) == "");
}

}  // namespace
