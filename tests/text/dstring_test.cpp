// DString: the rounded growth rule, own-text appends, conversion from wide text, the narrow
// searches and formatting.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/allocator_layout.h"
#include "text_test_util.h"

namespace {

TEST(DStringStorage, EveryBufferIsAMultipleOf32) {
  // The capacities follow from length + 2, rounded up to a multiple of 32: 30 + 2 fits in 32, 31 +
  // 2 = 33 needs 64, and 63 + 2 = 65 needs 96.
  const struct {
    int32_t length;
    int32_t capacity;
  } appends[] = {{1, 32}, {30, 32}, {31, 64}, {62, 64}, {63, 96}};
  for (const auto& c : appends) {
    DString s;
    std::string text(size_t(c.length), 'a');
    ASSERT_EQ(s.Append(text.c_str(), -1), 0);
    EXPECT_EQ(Capacity(s), c.capacity) << c.length;
  }
  EXPECT_EQ(Capacity(DString(10)), 32);
  EXPECT_EQ(Capacity(DString(31)), 64);
  EXPECT_EQ(Text(DString(-1)), "<none>");
  EXPECT_EQ(Text(DString(10)), "");

  DString s("abc", -1);
  EXPECT_EQ(s.Copy("", -1), 1);
  EXPECT_EQ(Text(s), "<none>");
  s = "abc";
  s = "";
  EXPECT_EQ(Text(s), "<none>");
  s = "abc";
  // Collapse gives up the rounding: three characters and the terminator make 4.
  s.Collapse(0);
  EXPECT_EQ(Capacity(s), 4);

  auto* buffer = static_cast<char*>(MKallocI(10, MKA_AUTO));
  std::memcpy(buffer, "xyz", 4);
  // Capacity after Attach follows the text, 3 + 1 = 4, not the 10 bytes that were allocated.
  s.Attach(buffer);
  EXPECT_EQ(Capacity(s), 4);
  DString other;
  other.Attach(s);
  EXPECT_EQ(Text(other), "xyz");
  EXPECT_EQ(Text(s), "<none>");
  // Detach hands the buffer to the caller, who has to release it with MKfree.
  char* detached = other.Detach();
  EXPECT_STREQ(detached, "xyz");
  MKfree(detached);
}

TEST(DStringEditing, AppendsOfOwnText) {
  DString s("abcd", -1);
  // Source and destination share one buffer. Copying up to the terminator would not work for a
  // whole-string append, because the first copied character overwrites that terminator; the length
  // has to be settled beforehand.
  EXPECT_EQ(s.Append(static_cast<const char*>(s), 2), 0);
  EXPECT_EQ(Text(s), "abcdab");
  s = "abcd";
  EXPECT_EQ(s.Append(s), 0);
  EXPECT_EQ(Text(s), "abcdabcd");
  EXPECT_EQ(s.Append('x', 0), E_INVALIDARG);
  EXPECT_EQ(s.Append('!', 2), 0);
  EXPECT_EQ(Text(s), "abcdabcd!!");
  s += DString("?", -1);
  s += "#";
  EXPECT_EQ(Text(s), "abcdabcd!!?#");
  EXPECT_EQ(Text(s + "$"), "abcdabcd!!?#$");
  // FillChar replaces the whole text: twelve characters become two.
  EXPECT_EQ(s.FillChar('z', 2), 0);
  EXPECT_EQ(Text(s), "zz");

  DString abcd("abcd", -1);
  // Left(2) yields the last two characters here, whatever the name suggests; callers depend on the
  // behaviour, not the name.
  EXPECT_EQ(Text(abcd.Left(2)), "cd");
  EXPECT_EQ(Text(abcd.Mid(1, 2)), "bc");
  EXPECT_EQ(Capacity(abcd.Mid(1, 2)), 32);
  // Index 4 is the terminator's place: reading it gives 0, writing it is refused.
  EXPECT_EQ(abcd.At(4), 0);
  EXPECT_EQ(abcd.SetAt(4, 'x'), -1);
}

TEST(DStringConversion, FromWideText) {
  DStringW wide(W(u"abc"), -1);
  DString s(wide);
  EXPECT_EQ(Text(s), "abc");
  EXPECT_EQ(s.GetLength(), 3u);
  EXPECT_EQ(Capacity(s), 32);
  EXPECT_EQ(Text(DString(DStringW())), "<none>");
  EXPECT_EQ(Text(DString(static_cast<const DStringW*>(nullptr))), "<none>");
  EXPECT_EQ(Text(DString(&wide)), "abc");

  EXPECT_EQ(Text(DString(W(u"\u00E9\u20AC\U0001F600"), -1)), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A length of -1 reads up to the terminator, 2 takes two units, and 0 leaves the string without
  // text.
  EXPECT_EQ(Text(DString(W(u"abc"), 2)), "ab");
  EXPECT_EQ(Text(DString(W(u"abc"), 0)), "<none>");
  EXPECT_EQ(Text(DString(static_cast<const unsigned short*>(nullptr), -1)), "<none>");
  // An unpaired surrogate cannot be held: it is replaced.
  const unsigned short lone[] = {'a', 0xD800, 'b', 0};
  EXPECT_EQ(Text(DString(lone, -1)), "a\xEF\xBF\xBD" "b");

  s.Attach(W(u"xy"));
  EXPECT_EQ(Text(s), "xy");
  s.Attach(W(u""));
  EXPECT_EQ(Text(s), "<none>");
  {
    // Countdown 0 makes the next allocation fail and -1 ends that. A constructor has no result to
    // return, so the failure shows only as a string without text.
    xv::SetAllocationFailureCountdown(0);
    DString failed(W(u"abc"), -1);
    xv::SetAllocationFailureCountdown(-1);
    EXPECT_EQ(Text(failed), "<none>");
  }
}

TEST(DStringCase, MapsUtf8CharactersOfEqualLength) {
  DString s("abc \xC3\xA9\xC3\xBF \xD0\xB0 \xC3\x9F", -1);  // e-acute, y-diaeresis, Cyrillic a, sharp s
  EXPECT_EQ(s.ToUpper(), 0);
  // y-diaeresis' capital (U+0178) takes two bytes too; sharp s has no single capital.
  EXPECT_EQ(Text(s), "ABC \xC3\x89\xC5\xB8 \xD0\x90 \xC3\x9F");
  EXPECT_EQ(s.ToLower(), 0);
  EXPECT_EQ(Text(s), "abc \xC3\xA9\xC3\xBF \xD0\xB0 \xC3\x9F");
  // Malformed bytes are left alone.
  DString bad("a\xC3\xFFz", -1);
  // FF cannot continue the character that C3 begins, so both bytes stay while the letters around
  // them are still mapped.
  bad.ToUpper();
  EXPECT_EQ(Text(bad), "A\xC3\xFFZ");
  EXPECT_EQ(DString().ToUpper(), 1);
}

TEST(DStringSearch, SharedSearchesOnBytes) {
  DString s("abcb", -1);
  EXPECT_EQ(s.Find("b", -1, 2), 3);
  EXPECT_EQ(s.Find("b", -1, 4), E_INVALIDARG);
  // An empty pattern is an error when its length is to be measured, yet with an explicit length it
  // is found at the start index.
  EXPECT_EQ(s.Find("", -1, 0), E_POINTER);
  EXPECT_EQ(s.Find("", 2, 1), 1);
  DString pattern("cb", -1);
  EXPECT_EQ(s.Find(pattern, 0), 2);
  EXPECT_EQ(s.Find(&pattern, 0), 2);
  EXPECT_EQ(s.FindRevert("abcbx", -1, 0), E_FAIL);  // E_INVALIDARG in the wide string
  // Backward searches still return an index counted from the front. With 0 the last b counts, at
  // 3; with 2 it is passed over and the one at 1 is found.
  EXPECT_EQ(s.FindRevert("b", -1, 0), 3);
  EXPECT_EQ(s.FindRevert("b", -1, 2), 1);
  EXPECT_EQ(s.FindRevert(pattern, 0), 2);

  DString padded("  ab ", -1);
  EXPECT_EQ(padded.SkipOneOf(" ", 0), 2);
  EXPECT_EQ(padded.SkipOneOfRevert(" ", 0), 3);
  EXPECT_EQ(padded.IsOneOf("b", 3), 1);
  EXPECT_EQ(padded.IsSpaceSymbol(0), 1);
  EXPECT_EQ(padded.FindFirstSpaceSymbol(2), 4);
  EXPECT_EQ(padded.FindFirstSpaceSymbolRevert(3), 1);
  EXPECT_EQ(padded.Trim(xvTrimBoth), 0);
  EXPECT_EQ(Text(padded), "ab");

  DString spaces("   ", -1);
  // On text that is all spaces the two sides differ: TrimL reports success but changes nothing,
  // whereas TrimR leaves an empty text.
  EXPECT_EQ(spaces.TrimL(), 0);
  EXPECT_EQ(Text(spaces), "   ");
  EXPECT_EQ(spaces.TrimR(), 0);
  EXPECT_EQ(Text(spaces), "");
}

TEST(DStringFormat, NarrowFormats) {
  DString s;
  // Format returns 1 for success and 0 for failure, the reverse of the 0 that Append and Trim
  // return when they succeed.
  EXPECT_EQ(s.Format("%d", 42), 1);
  EXPECT_EQ(Text(s), "42");
  EXPECT_EQ(s.Format("%s/%S/%ls/%hs", "n", W(u"w\u00E9"), W(u"l"), "h"), 1);
  EXPECT_EQ(Text(s), "n/w\xC3\xA9/l/h");
  s = "name";
  // The arguments point into the string being written, so the result must be complete before the
  // old text is overwritten or released.
  EXPECT_EQ(s.Format("%s.%s", static_cast<const char*>(s), static_cast<const char*>(s)), 1);
  EXPECT_EQ(Text(s), "name.name");
  EXPECT_EQ(Capacity(s), 32);
  s = "n/w\xC3\xA9/l/h";
  // An unknown conversion fails the call and keeps the previous text.
  EXPECT_EQ(s.Format("%q"), 0);
  EXPECT_EQ(Text(s), "n/w\xC3\xA9/l/h");
}

TEST(DStringOutOfMemory, GrowingOperationsLeaveTheStringUnchanged) {
  const std::string start(40, 's');  // capacity 64
  struct Case {
    const char* name;
    std::function<int32_t(DString&)> run;
  };
  // Each case needs more than the 64 bytes already held, or no allocation would take place to
  // fail. The shortest is the first: 40 + 25 + 2 = 67.
  const Case cases[] = {
      {"Append", [](DString& s) { return s.Append("0123456789012345678901234", -1); }},
      {"AppendOwn", [](DString& s) { return s.Append(s); }},
      {"AppendChars", [](DString& s) { return s.Append('x', 100); }},
      {"ExpandTo", [](DString& s) { return s.ExpandTo(100, 1); }},
      {"SetLength", [](DString& s) { return s.SetLength(100, 0); }},
      {"FillChar", [](DString& s) { return s.FillChar('x', 100); }},
  };
  for (const Case& c : cases) {
    DString s(start.c_str(), -1);
    // Set only after the string has its first buffer, so that the failure hits the growth and not
    // the setup.
    xv::SetAllocationFailureCountdown(0);
    int32_t result = c.run(s);
    xv::SetAllocationFailureCountdown(-1);
    EXPECT_EQ(result, E_OUTOFMEMORY) << c.name;
    EXPECT_EQ(Text(s), start) << c.name;
    EXPECT_EQ(Capacity(s), 64) << c.name;
  }
  DString s(start.c_str(), -1);
  xv::SetAllocationFailureCountdown(0);
  // The pieces make 4 + 4 + 56 = 64 characters, which with the terminator is one byte too many for
  // the buffer. Format reports this as 0, not as E_OUTOFMEMORY.
  EXPECT_EQ(s.Format("%s%s%s", "more", "than", "fits in the sixty-four bytes of buffer that it holds now"), 0);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(Text(s), start);
}

}  // namespace
