// The bounded print and append routines behind the diagnostics' line buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errors/bounded_text.h"
#include "xvbase/wintypes.h"

namespace {

// Runs both routines against buffers that are large enough, too small by a byte or more, or
// invalid. Each keeps a terminating zero within the given size, stores as much text as fits when
// it cuts, and leaves the buffer alone when it refuses the arguments.
TEST(BoundedText, PrintFitsCutsAndRefusesBadSizes) {
  struct Case {
    size_t size;
    const char* argument;
    int32_t result;
    const char* stored;  // null: the buffer is untouched
  };
  const Case cases[] = {
      {16, "abc", 0, "<abc>"},
      {6, "abc", 0, "<abc>"},  // five characters and the zero: exactly full
      {5, "abc", HRESULT_INSUFFICIENT_BUFFER, "<abc"},
      {1, "abc", HRESULT_INSUFFICIENT_BUFFER, ""},
      {0, "abc", E_INVALIDARG, nullptr},
      {xv::kBoundedMaxSize + 1, "abc", E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[32];
    // The fill makes a stray write visible: an untouched buffer still reads as 31 '#' characters,
    // and the zero in its last byte lets it be compared as a string.
    std::memset(buffer, '#', sizeof buffer);
    buffer[31] = '\0';
    EXPECT_EQ(xv::BoundedPrint(buffer, c.size, "<%s>", c.argument), c.result);
    EXPECT_STREQ(buffer, c.stored != nullptr ? c.stored : std::string(31, '#').c_str());
  }
}

TEST(BoundedText, AppendFitsCutsAndRefusesUnterminatedBuffers) {
  char buffer[8] = "ab";
  EXPECT_EQ(xv::BoundedAppend(buffer, sizeof buffer, "cdefg"), 0);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(xv::BoundedAppend(buffer, sizeof buffer, ""), 0);
  EXPECT_EQ(xv::BoundedAppend(buffer, sizeof buffer, "h"), HRESULT_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(buffer, "abcdefg");

  // Two characters already stored, three more and the zero fill the six bytes, so only the 4 is
  // dropped.
  char cut[6] = "xy";
  EXPECT_EQ(xv::BoundedAppend(cut, sizeof cut, "1234"), HRESULT_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(cut, "xy123");

  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(xv::BoundedAppend(unterminated, sizeof unterminated, "e"), E_INVALIDARG);
  EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
  EXPECT_EQ(xv::BoundedAppend(unterminated, 0, "e"), E_INVALIDARG);
}

}  // namespace
