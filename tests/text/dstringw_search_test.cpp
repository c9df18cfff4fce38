// DStringW searching, set tests, comparison, trimming and splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/search.h"
#include "text_test_util.h"

namespace {

// Runs tables and single calls through DStringW and compares both the return code and the text
// left behind. S builds each string from a literal by way of W, with -1 asking for the length up
// to the terminator, and Text reads the result back. Trimming edits the string in place, searching
// returns a position or an error code, and splitting walks the text with a cursor that InitSplit
// must set before GetNextSplit or GetRestSplit uses it. The long-pattern test takes
// std::u16string::find as its reference.
DStringW S(const char16_t* text) { return DStringW(W(text), -1); }

// Without a character set the result is 0 even for "ab", where there is nothing to cut; only the
// empty string gives 1. Three spaces trimmed on the left stay as they are, while trimming on the
// right or on both sides empties them. Vertical tab and form feed are not white space here, and
// xvTrimAll leaves " a " alone.
TEST(DStringWTrim, WhiteSpace) {
  const struct {
    const char16_t* text;
    xvTrimType type;
    int32_t result;
    const char16_t* expected;
  } cases[] = {
      {u"  ab \t", xvTrimBoth, 0, u"ab"},  {u"ab", xvTrimBoth, 0, u"ab"},     {u"\r\nab\n", xvTrimLeft, 0, u"ab\n"},
      {u"  ab  ", xvTrimRight, 0, u"  ab"}, {u"   ", xvTrimLeft, 0, u"   "},   {u"   ", xvTrimRight, 0, u""},
      {u"   ", xvTrimBoth, 0, u""},         {u"\vab\f", xvTrimBoth, 0, u"\vab\f"}, {u" a ", xvTrimAll, 0, u" a "},
  };
  for (const auto& c : cases) {
    DStringW s = S(c.text);
    EXPECT_EQ(s.Trim(c.type), c.result) << int(c.type);
    EXPECT_EQ(Text(s), c.expected) << int(c.type);
  }
  DStringW empty = S(u"");
  EXPECT_EQ(empty.Trim(xvTrimBoth), 1);
  DStringW spaces = S(u"   ");
  EXPECT_EQ(spaces.TrimL(), 0);
  EXPECT_EQ(Text(spaces), u"   ");
  EXPECT_EQ(spaces.TrimR(), 0);
  EXPECT_EQ(Text(spaces), u"");
  EXPECT_EQ(Capacity(spaces), 4);  // the buffer stays
}

// With a set the result does tell whether something was cut: "ab" without spaces gives 1. Trimming
// three spaces on the left empties the text here, unlike the white-space form. The order of units
// in the set does not matter, xvTrimAll also removes matches inside the text, and an unknown type
// such as 7 changes nothing.
TEST(DStringWTrim, CharacterSets) {
  const struct {
    const char16_t* text;
    const char16_t* set;
    xvTrimType type;
    int32_t result;
    const char16_t* expected;
  } cases[] = {
      {u"  ab  ", u" ", xvTrimBoth, 0, u"ab"},  {u"ab", u" ", xvTrimBoth, 1, u"ab"},
      {u"a-b--c", u"-", xvTrimAll, 0, u"abc"},  {u"   ", u" ", xvTrimLeft, 0, u""},
      {u"xyaxy", u"yx", xvTrimRight, 0, u"xya"}, {u"xyaxy", u"yx", xvTrimLeft, 0, u"axy"},
      {u"-a-", u"-", static_cast<xvTrimType>(7), 1, u"-a-"},
  };
  for (const auto& c : cases) {
    DStringW s = S(c.text);
    EXPECT_EQ(s.Trim(W(c.set), c.type), c.result) << int(c.type);
    EXPECT_EQ(Text(s), c.expected);
  }
  // An empty set, a null set and a 0 unit all name nothing to trim, so the text must still have
  // its spaces when the last call removes them.
  DStringW s = S(u" a ");
  EXPECT_EQ(s.Trim(W(u""), xvTrimBoth), 1);
  EXPECT_EQ(s.Trim(static_cast<const unsigned short*>(nullptr), xvTrimBoth), 1);
  EXPECT_EQ(s.Trim(static_cast<unsigned short>(0), xvTrimBoth), 1);
  EXPECT_EQ(s.Trim(static_cast<unsigned short>(' '), xvTrimBoth), 0);
  EXPECT_EQ(Text(s), u"a");
}

TEST(DStringWFind, PatternsForwardAndBackward) {
  // Valid starts for this text are 0 to 3. Starting at 4, its length, is an invalid argument
  // rather than a failed search, so callers can tell E_INVALIDARG from E_FAIL.
  DStringW s = S(u"abcb");
  EXPECT_EQ(s.Find(W(u"b"), -1, 0), 1);
  EXPECT_EQ(s.Find(W(u"b"), -1, 2), 3);
  EXPECT_EQ(s.Find(W(u"cb"), -1, 0), 2);
  EXPECT_EQ(s.Find(W(u"b"), -1, 4), E_INVALIDARG);
  EXPECT_EQ(s.Find(W(u"b"), -1, -1), E_INVALIDARG);
  EXPECT_EQ(s.Find(W(u"z"), -1, 0), E_FAIL);
  EXPECT_EQ(s.Find(W(u"bcbx"), -1, 0), E_FAIL);
  EXPECT_EQ(s.Find(W(u""), -1, 0), E_POINTER);
  EXPECT_EQ(s.Find(static_cast<const unsigned short*>(nullptr), 1, 0), E_POINTER);
  EXPECT_EQ(s.Find(W(u"cb"), 1, 0), 2);  // the length only says whether the pattern is empty
  // A length over a text that ends at once: the empty text occurs at the start.
  EXPECT_EQ(s.Find(W(u""), 3, 0), 0);
  EXPECT_EQ(s.Find(W(u""), 1, 2), 2);
  // The pattern has length 2 but its first unit is 0, so it passes the emptiness check and then
  // reads as an empty text, found at the start position 1.
  DStringW zeroFirst = S(u"xb");
  zeroFirst.SetAt(0, 0);
  EXPECT_EQ(s.Find(zeroFirst, 1), 1);
  EXPECT_EQ(s.Find(S(u"c"), 0), 2);
  DStringW pattern = S(u"bc");
  EXPECT_EQ(s.Find(&pattern, 0), 1);

  // Backward, 0 stands for the whole text and finds the last 'b' at 3, while 2 limits the search
  // and finds the one at 1. A pattern of five units against a text of four is an invalid argument.
  EXPECT_EQ(s.FindRevert(W(u"b"), -1, 0), 3);
  EXPECT_EQ(s.FindRevert(W(u"b"), -1, 2), 1);
  EXPECT_EQ(s.FindRevert(W(u"ab"), -1, 3), 0);
  EXPECT_EQ(s.FindRevert(W(u"abcbx"), -1, 0), E_INVALIDARG);
  EXPECT_EQ(s.FindRevert(W(u"b"), -1, -1), E_INVALIDARG);
  EXPECT_EQ(s.FindRevert(W(u"z"), -1, 0), E_FAIL);
  EXPECT_EQ(s.FindRevert(W(u""), -1, 0), E_POINTER);
  EXPECT_EQ(s.FindRevert(&pattern, 0), 1);
}

TEST(DStringWFind, UnitsAndSets) {
  DStringW s = S(u"abcb");
  EXPECT_EQ(s.Find(static_cast<unsigned short>('b'), 0), 1);
  EXPECT_EQ(s.Find(static_cast<unsigned short>('b'), 2), 3);
  EXPECT_EQ(s.Find(static_cast<unsigned short>('b'), 4), E_INVALIDARG);
  EXPECT_EQ(s.Find(static_cast<unsigned short>('z'), 0), E_FAIL);
  EXPECT_EQ(s.FindRevert(static_cast<unsigned short>('b'), 0), 3);
  EXPECT_EQ(s.FindRevert(static_cast<unsigned short>('b'), 2), 1);
  // The single-unit form accepts a position past the end and searches the whole text, but still
  // refuses a negative one.
  EXPECT_EQ(s.FindRevert(static_cast<unsigned short>('b'), 9), 3);
  EXPECT_EQ(s.FindRevert(static_cast<unsigned short>('b'), -1), E_INVALIDARG);
  EXPECT_EQ(S(u"").FindRevert(static_cast<unsigned short>('b'), 0), E_FAIL);

  // The earliest unit that belongs to the set wins: 'b' at 1 comes before 'c' at 2, although the
  // set lists 'c' first.
  EXPECT_EQ(s.FindOneOf(W(u"cb"), 0), 1);
  EXPECT_EQ(s.FindOneOf(W(u"c"), 3), E_FAIL);
  EXPECT_EQ(s.FindOneOf(W(u""), 0), E_INVALIDARG);
  EXPECT_EQ(s.FindOneOf(W(u"a"), 4), E_INVALIDARG);

  DStringW padded = S(u"  ab  ");
  // Skipping gives the first position whose unit is not in the set, from the front (2) or from the
  // back (3). An empty set skips nothing, and a start out of range comes back unchanged, so 9 is
  // no valid position in this text.
  EXPECT_EQ(padded.SkipOneOf(W(u" "), 0), 2);
  EXPECT_EQ(padded.SkipOneOfRevert(W(u" "), 0), 3);
  EXPECT_EQ(padded.SkipOneOf(W(u""), 1), 1);
  EXPECT_EQ(padded.SkipOneOf(W(u" "), 9), 9);
  EXPECT_EQ(padded.SkipOneOfRevert(W(u" "), 9), 9);
  DStringW spaces = S(u"   ");
  // When every unit is skipped, the forward form ends at the length, 3, and the backward form at
  // -1, one step outside the text on either side.
  EXPECT_EQ(spaces.SkipOneOf(W(u" "), 0), 3);
  EXPECT_EQ(spaces.SkipOneOfRevert(W(u" "), 0), -1);
  EXPECT_EQ(S(u"").SkipOneOfRevert(W(u" "), 0), -1);

  DStringW ab = S(u"a b");
  EXPECT_EQ(ab.FindFirstSpaceSymbol(0), 1);
  EXPECT_EQ(ab.FindFirstSpaceSymbol(2), -1);
  EXPECT_EQ(ab.FindFirstSpaceSymbol(4), -1);
  // Unlike in FindRevert, 0 is an ordinary position here: only 'a' is in reach, so the answer is
  // -1 and not the space at 1. Failure is a plain -1, not E_FAIL.
  EXPECT_EQ(ab.FindFirstSpaceSymbolRevert(2), 1);
  EXPECT_EQ(ab.FindFirstSpaceSymbolRevert(3), 1);
  EXPECT_EQ(ab.FindFirstSpaceSymbolRevert(0), -1);
  EXPECT_EQ(ab.IsSpaceSymbol(1), 1);
  EXPECT_EQ(ab.IsSpaceSymbol(3), 0);
  EXPECT_EQ(ab.IsOneOf(W(u"xb"), 2), 1);
  EXPECT_EQ(ab.IsOneOf(W(u"xb"), 0), 0);
  EXPECT_EQ(ab.IsOneOf(W(u""), 0), 0);
  EXPECT_EQ(ab.IsOneOf(W(u"a"), -1), 0);
}

// The long-pattern path must agree with a plain search on texts built to trip factorisations.
TEST(DStringWFind, LongPatternsAgreeWithAPlainSearch) {
  // Repeated runs give many partial matches before a real one or none at all, which is where a
  // search that skips ahead could skip too far.
  const std::u16string texts[] = {
      std::u16string(5000, u'a') + u"b",
      u"abaabaaabaaaab" + std::u16string(300, u'a') + u"abaabaaab",
      u"xyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzqxyzxyzxyzxy",
      u"the quick brown fox jumps over the lazy dog; the quick brown fox",
  };
  const std::u16string patterns[] = {
      std::u16string(40, u'a') + u"b", u"aaaaaaaab", u"baaaaaaaa", u"abaabaaab", u"xyzxyzxyzq",
      u"zxyzxyzxyzx", u"brown fox", u"lazy dog;", u"aabaaabaaaab", u"quick brown fox jumps",
  };
  for (const std::u16string& text : texts) {
    for (const std::u16string& pattern : patterns) {
      size_t expected = text.find(pattern);
      int32_t found = xv::SearchUnits(text.data(), int32_t(text.size()), pattern.data(), int32_t(pattern.size()));
      EXPECT_EQ(found, expected == std::u16string::npos ? -1 : int32_t(expected));
      // The member is searched from 1 to exercise a start other than 0. In the second text
      // "abaabaaab" occurs at 0 and again at 314, after 14 units and 300 times 'a', so the two
      // searches must give different answers.
      DStringW s(W(text.c_str()), -1);
      int32_t member = s.Find(W(pattern.c_str()), -1, 1);
      size_t fromOne = text.find(pattern, 1);
      EXPECT_EQ(member, fromOne == std::u16string::npos ? E_FAIL : int32_t(fromOne));
    }
  }
}

// The second argument asks for a case-blind comparison when it is 1. The result is 1 for equal,
// and a longer text such as "ABCD" is never equal to its own beginning.
TEST(DStringWCompare, IsEqual) {
  DStringW upper = S(u"ABC");
  DStringW lower = S(u"abc");
  EXPECT_EQ(upper.IsEqual(lower, 0), 0);
  EXPECT_EQ(upper.IsEqual(lower, 1), 1);
  EXPECT_EQ(upper.IsEqual(W(u"aBc"), 1), 1);
  EXPECT_EQ(upper.IsEqual(W(u"ABCD"), 1), 0);
  // Only A-Z fold, on either side of the comparison: the letters at both ends and the units next
  // to them ('@' and '[' around A-Z, '`' and '{' around a-z), alone and inside a long text of
  // letters that fold.
  const struct {
    char16_t a, b;
    int32_t equal;
  } folds[] = {
      {u'A', u'a', 1}, {u'a', u'A', 1}, {u'Z', u'z', 1}, {u'z', u'Z', 1},
      {u'@', u'`', 0}, {u'`', u'@', 0}, {u'[', u'{', 0}, {u'{', u'[', 0},
      {u'@', u'@', 1}, {u'[', u'[', 1}, {u'\u00C9', u'\u00E9', 0},
  };
  for (const auto& fold : folds) {
    for (size_t at : {size_t{0}, size_t{17}, size_t{40}}) {
      // The filler is 'Q' against 'q', so each surrounding unit must fold for the long texts to
      // match. Pairs such as '@' and '`' lie 0x20 apart just as 'A' and 'a' do, and so catch a
      // fold that only flips that bit.
      std::u16string a(at == 0 ? 1 : 48, u'Q'), b(a.size(), u'q');
      a[at] = fold.a;
      b[at] = fold.b;
      SCOPED_TRACE(testing::Message() << std::hex << int{fold.a} << " and " << int{fold.b} << " at " << at);
      EXPECT_EQ(S(a.c_str()).IsEqual(S(b.c_str()), 1), fold.equal);
      EXPECT_EQ(S(a.c_str()).IsEqual(W(b.c_str()), 1), fold.equal);
    }
  }

  // A string without a buffer equals a null pointer or another such string, but not an empty text.
  // One emptied by Empty() equals the empty text and not null.
  DStringW none = S(u"");
  EXPECT_EQ(none.IsEqual(W(u""), 0), 0);
  EXPECT_EQ(none.IsEqual(static_cast<const unsigned short*>(nullptr), 0), 1);
  EXPECT_EQ(none.IsEqual(DStringW(), 0), 1);
  DStringW empty = S(u"x");
  empty.Empty();
  EXPECT_EQ(empty.IsEqual(W(u""), 0), 1);
  EXPECT_EQ(empty.IsEqual(static_cast<const unsigned short*>(nullptr), 0), 0);
  EXPECT_EQ(empty.IsEqual(none, 0), 0);
  EXPECT_EQ(none.IsEqual(empty, 0), 0);
}

// Collects the fields until GetNextSplit returns 0. The same field object is filled on each round,
// so its text is copied out before the next call.
std::vector<std::u16string> Fields(const DStringW& s, const unsigned short* separators) {
  std::vector<std::u16string> fields;
  void* position = nullptr;
  s.InitSplit(position);
  DStringW field;
  while (s.GetNextSplit(field, position, separators)) fields.push_back(Text(field));
  return fields;
}

TEST(DStringWSplit, FieldsAndRest) {
  DStringW s = S(u"a,,b,");
  void* position = nullptr;
  EXPECT_EQ(s.InitSplit(position), 1);
  DStringW field;
  EXPECT_EQ(s.GetNextSplit(field, position, static_cast<unsigned short>(',')), 1);
  EXPECT_EQ(Text(field), u"a");
  DStringW rest;
  // The separator right after "a" is already consumed, so the rest starts at the second comma.
  // Reading the rest does not move the cursor: the next field is "b", with the empty field between
  // the commas passed over.
  EXPECT_EQ(s.GetRestSplit(rest, position), 1);
  EXPECT_EQ(Text(rest), u",b,");
  EXPECT_EQ(s.GetNextSplit(field, position, static_cast<unsigned short>(',')), 1);
  EXPECT_EQ(Text(field), u"b");
  EXPECT_EQ(s.GetNextSplit(field, position, static_cast<unsigned short>(',')), 0);
  EXPECT_EQ(Text(field), u"");

  DStringW tail = S(u"x;y");
  tail.InitSplit(position);
  tail.GetNextSplit(field, position, static_cast<unsigned short>(';'));
  tail.GetNextSplit(field, position, static_cast<unsigned short>(';'));
  EXPECT_EQ(Text(field), u"y");
  EXPECT_EQ(tail.GetRestSplit(rest, position), 0);  // the last field ended at the end

  EXPECT_EQ(Fields(S(u",,,"), W(u",")), std::vector<std::u16string>{});
  EXPECT_EQ(Fields(S(u" a;b  c;"), W(u" ;")), (std::vector<std::u16string>{u"a", u"b", u"c"}));

  // A 0 unit inside the text separates for the set form only.
  DStringW zero = S(u"a_b");
  zero.SetAt(1, 0);
  EXPECT_EQ(Fields(zero, W(u",")), (std::vector<std::u16string>{u"a", u"b"}));
  // With a single separator unit the 0 is ordinary text, so all three units come back as one
  // field.
  zero.InitSplit(position);
  EXPECT_EQ(zero.GetNextSplit(field, position, static_cast<unsigned short>(',')), 1);
  EXPECT_EQ(field.GetLength(), 3u);

  EXPECT_EQ(S(u"").InitSplit(position), 0);
  DStringW none;
  EXPECT_EQ(none.InitSplit(position), 0);
  field = W(u"kept");
  EXPECT_EQ(none.GetNextSplit(field, position, static_cast<unsigned short>(',')), 0);
  EXPECT_EQ(Text(field), u"kept");  // no buffer: field untouched
  // A null separator set gives 0 and, like a string without a buffer, leaves the field alone,
  // whereas running out of fields empties it.
  EXPECT_EQ(s.GetNextSplit(field, position, static_cast<const unsigned short*>(nullptr)), 0);
  EXPECT_EQ(Text(field), u"kept");
  // A cursor that points before the start of the text is refused by both calls.
  void* before = static_cast<unsigned short*>(s) - 1;
  EXPECT_EQ(s.GetNextSplit(field, before, static_cast<unsigned short>(',')), 0);
  EXPECT_EQ(s.GetRestSplit(rest, before), 0);
}

}  // namespace
