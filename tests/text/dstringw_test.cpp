// DStringW: the two empty states, the growth rule, editing with own-buffer arguments, narrow and
// UTF-8 conversion, formatting, and what every growing operation leaves behind when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/allocator_layout.h"
#include "text_test_util.h"

namespace {

class FailNextAllocation {
 public:
  explicit FailNextAllocation(int64_t successes = 0) { xv::SetAllocationFailureCountdown(successes); }
  ~FailNextAllocation() { xv::SetAllocationFailureCountdown(-1); }
};

TEST(DStringWStorage, EmptyStatesAreToldApart) {
  DStringW none;
  EXPECT_EQ(static_cast<const unsigned short*>(none), nullptr);
  EXPECT_EQ(none.IsEmpty(), 1);
  EXPECT_EQ(Capacity(none), 0);

  // Copying an empty text gives up the buffer and reports 1, while Empty() below keeps it: "abc"
  // took 4 units and they are still there.
  DStringW s(W(u"ab"), -1);
  EXPECT_EQ(s.Copy(W(u""), -1), 1);
  EXPECT_EQ(Text(s), u"<none>");

  s = W(u"abc");
  s.Empty();
  EXPECT_EQ(Text(s), u"");
  EXPECT_EQ(s.IsEmpty(), 1);
  EXPECT_EQ(Capacity(s), 4);

  s = static_cast<const unsigned short*>(nullptr);
  EXPECT_EQ(Text(s), u"<none>");

  // A size makes an empty string with a buffer: 10 units and a terminator, hence 11. A negative
  // size gives no buffer, and neither does INT32_MAX, which leaves no room for the terminator
  // within int32_t.
  DStringW sized(10);
  EXPECT_EQ(Text(sized), u"");
  EXPECT_EQ(Capacity(sized), 11);
  EXPECT_EQ(Text(DStringW(-1)), u"<none>");
  EXPECT_EQ(Text(DStringW(INT32_MAX)), u"<none>");
  EXPECT_EQ(Text(DStringW(static_cast<const DStringW*>(nullptr))), u"<none>");
}

TEST(DStringWStorage, GrowthRule) {
  DStringW one;
  // The first buffer is exact: one unit and its terminator make 2, and 40 units below make 41.
  one += static_cast<unsigned short>('x');
  EXPECT_EQ(Capacity(one), 2);

  DStringW s;
  std::u16string forty(40, u'a');
  ASSERT_EQ(s.Append(W(forty.c_str()), 40), 0);
  EXPECT_EQ(Capacity(s), 41);
  // One more unit needs 42, and a buffer that grows takes the next multiple of 32 above the need,
  // here 64.
  ASSERT_EQ(s.Append('b', 1), 0);
  EXPECT_EQ(Capacity(s), 64);
  s.Empty();
  EXPECT_EQ(Capacity(s), 64);

  // needed 31 -> 32, 32 -> 64, 64 -> 96 once a buffer exists.
  const struct {
    int32_t length;
    int32_t capacity;
  } cases[] = {{30, 32}, {31, 64}, {63, 96}, {64, 96}, {95, 128}};
  // Starting from "a" makes sure that a buffer exists, so the growing rule applies and not the
  // exact first size. A need that is itself a multiple of 32 goes one step further: length 31
  // needs 32 and gets 64.
  for (const auto& c : cases) {
    DStringW t(W(u"a"), 1);
    ASSERT_EQ(t.SetLength(c.length, 1), 0);
    EXPECT_EQ(Capacity(t), c.capacity) << c.length;
    EXPECT_EQ(t.GetLength(), uint32_t(c.length));
    EXPECT_EQ(t.At(0), 'a');
  }
}

TEST(DStringWStorage, ExpandSetLengthCollapse) {
  DStringW s(W(u"abc"), -1);
  ASSERT_EQ(s.ExpandTo(2, 0), 0);  // fits: nothing changes whatever keep says
  EXPECT_EQ(Text(s), u"abc");
  // Once the buffer has to grow, a keep argument of 0 drops the text. The need of 11 is rounded up
  // to 32.
  ASSERT_EQ(s.ExpandTo(10, 0), 0);
  EXPECT_EQ(Text(s), u"");
  EXPECT_EQ(Capacity(s), 32);

  s = W(u"abc");
  ASSERT_EQ(s.ExpandTo(40, 1), 0);
  EXPECT_EQ(Text(s), u"abc");
  // SetLength also shortens, cutting "abc" to "a", and a negative length is refused.
  EXPECT_EQ(s.SetLength(1, 1), 0);
  EXPECT_EQ(Text(s), u"a");
  EXPECT_EQ(s.SetLength(-1, 1), E_INVALIDARG);

  // Collapse gives back unused room but keeps the text.
  s.Collapse(2);
  EXPECT_EQ(Capacity(s), 4);
  EXPECT_EQ(Text(s), u"a");
  s.Collapse(5);  // would not shrink
  EXPECT_EQ(Capacity(s), 4);
}

// Both classes take their objects from this allocator too, and a failed new yields null instead of
// throwing, so the result of new has to be checked. Each element of a new array starts without a
// buffer.
TEST(DStringWOwnership, ObjectsComeFromTheAllocator) {
  {
    FailNextAllocation fail;
    EXPECT_EQ(new DStringW(), nullptr);
  }
  {
    FailNextAllocation fail;
    EXPECT_EQ(new DString(), nullptr);
  }
  auto* wide = new DStringW(W(u"x"), -1);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(Text(*wide), u"x");
  delete wide;
  auto* many = new DStringW[3];
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(Text(many[2]), u"<none>");
  delete[] many;
}

TEST(DStringWOwnership, AttachAndDetach) {
  DStringW s(W(u"ab"), -1);
  // Detach hands the buffer over to the caller, who must release it with MKfree; the string itself
  // is left without one.
  unsigned short* buffer = s.Detach();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Text(s), u"<none>");
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"ab");
  MKfree(buffer);

  // Attach takes over a block from the same allocator, so the test does not free it. The 8 bytes
  // copied are three units and the terminator, and the capacity follows from them, 4, not from the
  // size of 20 asked for.
  auto* own = static_cast<unsigned short*>(MKallocI(20, MKA_AUTO));
  std::memcpy(own, u"xyz", 8);
  s.Attach(own);
  EXPECT_EQ(Text(s), u"xyz");
  EXPECT_EQ(Capacity(s), 4);
  s.Attach(static_cast<unsigned short*>(s));  // its own buffer again: kept
  EXPECT_EQ(Text(s), u"xyz");

  DStringW other(W(u"other"), -1);
  // Attaching another string moves its buffer and leaves that string without one. Attaching the
  // string to itself therefore ends with no buffer, unlike attaching its own buffer pointer above,
  // which changes nothing.
  s.Attach(other);
  EXPECT_EQ(Text(s), u"other");
  EXPECT_EQ(Text(other), u"<none>");
  s.Attach(s);
  EXPECT_EQ(Text(s), u"<none>");

  s.Attach(static_cast<unsigned short*>(nullptr));
  EXPECT_EQ(Text(s), u"<none>");
  // Narrow text cannot be taken over as it is; it is converted from UTF-8, so the two bytes C3 AF
  // become one unit.
  s.Attach("na\xC3\xAFve");
  EXPECT_EQ(Text(s), u"na\u00EFve");
  s.Attach("");
  EXPECT_EQ(Text(s), u"<none>");
}

TEST(DStringWEditing, CopyAndAppendOfOwnText) {
  DStringW s(W(u"abcdef"), -1);
  const unsigned short* data = s;
  // The source lies inside the buffer being written. A count beyond the end of the own text, 9
  // against 3 units, is cut to what is there, and a source one unit in moves the tail to the
  // front.
  EXPECT_EQ(s.Copy(data, 3), 0);
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_EQ(s.Copy(static_cast<const unsigned short*>(s), 9), 0);  // longer: unchanged
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_EQ(s.Copy(static_cast<const unsigned short*>(s) + 1, -1), 0);
  EXPECT_EQ(Text(s), u"bc");

  s = W(u"ab");
  EXPECT_EQ(s.Append(s), 0);
  EXPECT_EQ(Text(s), u"abab");
  // The buffer must grow while the source is inside it.
  DStringW t(W(u"abcdefghijklmnopqrstuvwxyz01234"), -1);
  EXPECT_EQ(Capacity(t), 32);
  // The text has 31 units and fills its buffer. Adding the 11 from position 20 makes 42, so the
  // source must stay readable until it has been copied into the larger buffer.
  EXPECT_EQ(t.Append(static_cast<const unsigned short*>(t) + 20, -1), 0);
  EXPECT_EQ(Text(t), u"abcdefghijklmnopqrstuvwxyz01234uvwxyz01234");

  // A null source or a count of 0 means there is nothing to add and gives 1, but repeating a unit
  // 0 times is an invalid argument.
  EXPECT_EQ(s.Append(static_cast<const unsigned short*>(nullptr), 3), 1);
  EXPECT_EQ(s.Append(W(u"x"), 0), 1);
  EXPECT_EQ(s.Append('x', 0), E_INVALIDARG);
  s = W(u"a");
  EXPECT_EQ(s.Append('x', 3), 0);
  EXPECT_EQ(Text(s), u"axxx");
}

TEST(DStringWEditing, InsertPositionsAndOwnText) {
  // A position outside the text, negative or too large, inserts at the end.
  const struct {
    int32_t pos;
    const char16_t* expected;
  } cases[] = {{-1, u"abx"}, {99, u"abx"}, {0, u"xab"}, {1, u"axb"}, {2, u"abx"}};
  for (const auto& c : cases) {
    DStringW s(W(u"ab"), -1);
    EXPECT_EQ(s.Insert(c.pos, W(u"x"), -1), 0);
    EXPECT_EQ(Text(s), c.expected) << c.pos;
  }
  // Own text before, after and across the insertion point.
  const struct {
    int32_t pos;
    int32_t from;
    int32_t count;
    const char16_t* expected;
  } own[] = {{4, 0, 2, u"abcdabef"}, {1, 3, 2, u"adebcdef"}, {3, 1, 4, u"abcbcdedef"}, {0, 0, 6, u"abcdefabcdef"}};
  for (const auto& c : own) {
    DStringW s(W(u"abcdef"), -1);
    // Opening the gap moves the tail, and with it part of the source. For position 3 and the four
    // units "bcde" from 1, "bc" stays in place while "de" moves right by 4, so the source has to
    // be gathered from both places.
    EXPECT_EQ(s.Insert(c.pos, static_cast<const unsigned short*>(s) + c.from, c.count), 0);
    EXPECT_EQ(Text(s), c.expected) << c.pos << " " << c.from;
  }
  DStringW s(W(u"ab"), -1);
  EXPECT_EQ(s.Insert(0, static_cast<unsigned short>('z')), 0);
  EXPECT_EQ(s.Insert(1, DStringW(W(u"--"), -1)), 0);
  EXPECT_EQ(Text(s), u"z--ab");
  EXPECT_EQ(s.Insert(0, W(u""), -1), 1);
}

TEST(DStringWEditing, DeleteReplaceFill) {
  DStringW s(W(u"abc"), -1);
  // The result says whether something was removed, not how much: a count of 100 from position 1 is
  // cut to the two units left and gives 1. Positions outside the text and a count of 0 remove
  // nothing.
  EXPECT_EQ(s.Delete(3, 1), 0);
  EXPECT_EQ(s.Delete(-1, 1), 0);
  EXPECT_EQ(s.Delete(0, 0), 0);
  EXPECT_EQ(s.Delete(1, 100), 1);
  EXPECT_EQ(Text(s), u"a");

  s = W(u"xyz");
  EXPECT_EQ(s.Replace('a', 'a'), 0);
  EXPECT_EQ(s.Replace('a', 'b'), 0);
  // Two units change, yet the result is 1: as in Delete it is a flag and not a count.
  s = W(u"aba");
  EXPECT_EQ(s.Replace('a', 'b'), 1);
  EXPECT_EQ(Text(s), u"bbb");

  s = W(u"abc");
  DStringW with(W(u"XY"), -1);
  EXPECT_EQ(s.Replace(1, 1, with), 1);
  EXPECT_EQ(Text(s), u"aXYc");
  // The string itself is refused as the replacement. Below, a range of -5 and 100 is cut to the
  // whole text, and a position past the end appends.
  EXPECT_EQ(s.Replace(1, 1, s), 0);
  EXPECT_EQ(s.Replace(-5, 100, with), 1);
  EXPECT_EQ(Text(s), u"XY");
  EXPECT_EQ(s.Replace(9, 1, with), 1);
  EXPECT_EQ(Text(s), u"XYXY");

  EXPECT_EQ(s.FillChar('z', 3), 0);
  EXPECT_EQ(Text(s), u"zzz");
  EXPECT_EQ(s.FillChar('z', 0), 0);
  EXPECT_EQ(Text(s), u"");
  EXPECT_EQ(s.FillChar('z', -1), E_INVALIDARG);
}

TEST(DStringWAccess, PositionsAndSubstrings) {
  DStringW s(W(u"abcd"), -1);
  // Outside the text SetAt reports -1 and At returns 0, so a 0 from At does not tell a bad
  // position from a stored 0 unit.
  EXPECT_EQ(s.SetAt(4, 'x'), -1);
  EXPECT_EQ(s.SetAt(-1, 'x'), -1);
  EXPECT_EQ(s.At(-1), 0);
  EXPECT_EQ(s.At(4), 0);
  EXPECT_EQ(s.SetAt(1, 0), 0);
  EXPECT_EQ(s.GetLength(), 4u);  // a 0 unit does not change the length
  s.SetAt(1, 'b');

  // Left takes its units from the end of the text: 2 of "abcd" gives "cd". Counts and starts that
  // are too large are cut to the text.
  EXPECT_EQ(Text(s.Left(2)), u"cd");
  EXPECT_EQ(Text(s.Left(9)), u"abcd");
  EXPECT_EQ(Text(s.Left(0)), u"");
  EXPECT_EQ(Text(s.Mid(1, 2)), u"bc");
  EXPECT_EQ(Text(s.Mid(3)), u"d");
  EXPECT_EQ(Text(s.Mid(9)), u"");
  EXPECT_EQ(Text(s.Mid(2, 99)), u"cd");
  // Mid gives the empty text with a buffer even for a string that has none, while adding two
  // strings without buffers gives none.
  EXPECT_EQ(Text(DStringW().Mid(0)), u"");

  EXPECT_EQ(Text(s + W(u"ef")), u"abcdef");
  EXPECT_EQ(Text(s + static_cast<unsigned short>('!')), u"abcd!");
  EXPECT_EQ(Text(s + s), u"abcdabcd");
  EXPECT_EQ(Text(DStringW() + DStringW()), u"<none>");
  EXPECT_EQ(Text(s), u"abcd");

  EXPECT_EQ(s.IsASCII(), 1);
  EXPECT_EQ(DStringW().IsASCII(), 1);
  EXPECT_EQ(DStringW(W(u"caf\u00E9"), -1).IsASCII(), 0);
  // The edge: U+007F is the last ASCII unit, U+0080 the first that is not.
  EXPECT_EQ(DStringW(W(u"a\u007F"), -1).IsASCII(), 1);
  EXPECT_EQ(DStringW(W(u"a\u0080"), -1).IsASCII(), 0);
}

TEST(DStringWConversion, NarrowAndUtf8) {
  // The size is counted in units, not bytes: these six bytes become four units, and the terminator
  // makes 5.
  DStringW s("gr\xC3\xBC\xC3\x9F", -1);
  EXPECT_EQ(Text(s), u"gr\u00FC\u00DF");
  EXPECT_EQ(Capacity(s), 5);
  EXPECT_EQ(Text(DStringW("", -1)), u"<none>");
  EXPECT_EQ(Text(DStringW(static_cast<const char*>(nullptr), 3)), u"<none>");
  // An explicit length counts the bytes to read.
  EXPECT_EQ(Text(DStringW("abc", 2)), u"ab");

  EXPECT_EQ(s.Append("\xE2\x82\xAC", -1), 0);
  EXPECT_EQ(Text(s), u"gr\u00FC\u00DF\u20AC");
  // Malformed bytes are replaced, not dropped.
  EXPECT_EQ(s.Append("\xFF", 1), 0);
  EXPECT_EQ(Text(s).back(), u'\uFFFD');

  DStringW u;
  const unsigned char emoji[] = {0xEF, 0xBB, 0xBF, 'a', 0xF0, 0x9F, 0x98, 0x80};
  // The byte order mark is kept as U+FEFF, and the four-byte character becomes a surrogate pair,
  // so 8 bytes turn into 4 units.
  EXPECT_EQ(u.AppendUTF8(emoji, sizeof emoji), 0);
  EXPECT_EQ(Text(u), u"\uFEFFa\U0001F600");
  EXPECT_EQ(u.AppendUTF8(emoji, -1), 1);  // not counted
  EXPECT_EQ(u.AppendUTF8(nullptr, 3), 1);
}

TEST(DStringWCase, UpperAndLower) {
  DStringW s(W(u"abc \u00E9\u00FF\u0101\u03B1\u0430\u0561 xyz"), -1);
  // The letters reach beyond Latin-1, and so does a result: U+00FF has its capital at U+0178.
  // Mapping down again must restore the text exactly.
  EXPECT_EQ(s.ToUpper(), 0);
  EXPECT_EQ(Text(s), u"ABC \u00C9\u0178\u0100\u0391\u0410\u0531 XYZ");
  EXPECT_EQ(s.ToLower(), 0);
  EXPECT_EQ(Text(s), u"abc \u00E9\u00FF\u0101\u03B1\u0430\u0561 xyz");
  DStringW none;
  EXPECT_EQ(none.ToUpper(), 1);
  // Letters without a single-unit partner stay.
  DStringW sharp(W(u"\u00DF\u00D7"), -1);
  sharp.ToUpper();
  EXPECT_EQ(Text(sharp), u"\u00DF\u00D7");
}

TEST(DStringWFormat, MeasuresThenPrints) {
  DStringW s;
  EXPECT_EQ(s.Format(W(u"%d-%d"), 1, 22), 1);
  EXPECT_EQ(Text(s), u"1-22");
  EXPECT_EQ(s.GetLength(), 4u);
  // In a wide format %s takes wide text and %S takes narrow text, which is read as UTF-8.
  EXPECT_EQ(s.Format(W(u"%s|%S|%c"), W(u"w\u00E9"), "n\xC3\xA9", 'c'), 1);
  EXPECT_EQ(Text(s), u"w\u00E9|n\u00E9|c");
  // A bad format leaves the text as it was.
  EXPECT_EQ(s.Format(W(u"%n"), nullptr), 0);
  EXPECT_EQ(Text(s), u"w\u00E9|n\u00E9|c");
  // Its own text as an argument or as the format, also when the buffer must grow.
  s = W(u"dir");
  // Both arguments point at the text being replaced. Printing straight over it would put '/' where
  // the terminator of "dir" stands before the second %s is read.
  EXPECT_EQ(s.Format(W(u"%s/%s.bak"), static_cast<const unsigned short*>(s), static_cast<const unsigned short*>(s)), 1);
  EXPECT_EQ(Text(s), u"dir/dir.bak");
  EXPECT_EQ(Capacity(s), 32);
  EXPECT_EQ(s.Format(W(u"x%s"), static_cast<const unsigned short*>(s)), 1);
  EXPECT_EQ(Text(s), u"xdir/dir.bak");
  s = W(u"%d%%");
  EXPECT_EQ(s.Format(static_cast<const unsigned short*>(s), 50), 1);
  EXPECT_EQ(Text(s), u"50%");
  std::u16string big(300, u'q');
  EXPECT_EQ(s.Format(W(u"<%s>"), W(big.c_str())), 1);
  EXPECT_EQ(Text(s), u"<" + big + u">");
}

// Every growing operation under an allocation failure: the documented code, the string unchanged.
TEST(DStringWOutOfMemory, GrowingOperationsLeaveTheStringUnchanged) {
  const std::u16string start = u"start";
  // The start text fills its buffer of 6 units exactly, so each operation here needs more room;
  // the smallest, adding the string to itself, needs 11.
  struct Case {
    const char* name;
    std::function<int32_t(DStringW&)> run;
  };
  const Case cases[] = {
      {"Append", [](DStringW& s) { return s.Append(W(u"0123456789012345678901234567890123"), -1); }},
      {"AppendOwn", [](DStringW& s) { return s.Append(s); }},
      {"AppendUnits", [](DStringW& s) { return s.Append('x', 100); }},
      {"AppendNarrow", [](DStringW& s) { return s.Append("0123456789012345678901234567890123", -1); }},
      {"AppendUTF8",
       [](DStringW& s) { return s.AppendUTF8(reinterpret_cast<const unsigned char*>("01234567890123456789012345678"), 29); }},
      {"Insert", [](DStringW& s) { return s.Insert(1, W(u"0123456789012345678901234567890123"), -1); }},
      {"InsertOwn", [](DStringW& s) { return s.Insert(2, s); }},
      {"ExpandTo", [](DStringW& s) { return s.ExpandTo(100, 1); }},
      {"ExpandToDrop", [](DStringW& s) { return s.ExpandTo(100, 0); }},
      {"SetLength", [](DStringW& s) { return s.SetLength(100, 1); }},
      {"FillChar", [](DStringW& s) { return s.FillChar('x', 100); }},
  };
  for (const Case& c : cases) {
    // The string is built before the failure is armed, so that its own allocation is not the one
    // that fails. The inner block disarms it again before the checks.
    DStringW s(W(start.c_str()), -1);
    int32_t result;
    {
      FailNextAllocation fail;
      result = c.run(s);
    }
    EXPECT_EQ(result, E_OUTOFMEMORY) << c.name;
    EXPECT_EQ(Text(s), start) << c.name;
    EXPECT_EQ(Capacity(s), 6) << c.name;
  }
}

TEST(DStringWOutOfMemory, NonReportingOperations) {
  DStringW s(W(u"start"), -1);
  {
    FailNextAllocation fail;
    // Copy does report the failure, but unlike the operations above it does not keep the old text.
    EXPECT_EQ(s.Copy(W(u"a longer text than the buffer holds"), -1), E_OUTOFMEMORY);
  }
  EXPECT_EQ(Text(s), u"");  // Copy leaves it empty

  s = W(u"start");
  {
    FailNextAllocation fail;
    EXPECT_EQ(s.Format(W(u"%s and more than fits"), W(u"start")), 0);
  }
  EXPECT_EQ(Text(s), u"start");
  {
    // Its own text as the argument: the output fits the buffer, so nothing is allocated.
    FailNextAllocation fail;
    EXPECT_EQ(s.Format(W(u"%s"), static_cast<const unsigned short*>(s)), 1);
  }
  EXPECT_EQ(Text(s), u"start");
  {
    FailNextAllocation fail;
    // The operator has no code to return, so the unchanged text is the only sign that nothing was
    // added.
    s += W(u" and more");
  }
  EXPECT_EQ(Text(s), u"start");
  {
    FailNextAllocation fail;
    EXPECT_EQ(Text(s + W(u"!")), u"<none>");
    EXPECT_EQ(Text(DStringW(s)), u"start");  // the countdown fired once already
  }
  {
    FailNextAllocation fail;
    // A failed Mid gives a string without a buffer, which tells it apart from an empty piece of
    // text.
    EXPECT_EQ(Text(s.Mid(1)), u"<none>");
  }
  {
    FailNextAllocation fail;
    EXPECT_EQ(Text(DStringW(10)), u"<none>");
  }
  // Replace makes its room before it removes the range, so a failure loses nothing.
  DStringW longer(W(u"a longer text than the buffer holds"), -1);
  {
    FailNextAllocation fail;
    EXPECT_EQ(s.Replace(1, 3, longer), 0);
  }
  EXPECT_EQ(Text(s), u"start");
  EXPECT_EQ(Capacity(s), 6);
  s.ExpandTo(100, 1);
  {
    FailNextAllocation fail;
    // Shrinking needs an allocation too. When that fails, the string keeps its 128 units, the size
    // that a need of 101 was rounded up to.
    s.Collapse(0);
  }
  EXPECT_EQ(Capacity(s), 128);
  EXPECT_EQ(Text(s), u"start");
}

}  // namespace
