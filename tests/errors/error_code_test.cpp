// Result codes as std::error_code: the category's name and messages, the conditions that make
// codes compare with std::errc, and the codes of real stream failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "tests/support/scratch_folder.h"
#include "xvbase/errors.h"
#include "xvbase/filestream.h"
#include "xvbase/framebuffer.h"
#include "xvbase/memstream.h"
#include "xvbase/std.h"

namespace {

// The built-in facility names arrive with the first registration of any facility.
void EnsureBuiltins() {
  // Only the act of registering matters: no expectation here uses facility 498 or its message. The
  // table is static, so it stays valid after the function returns.
  static const XV_ECodeDescription table[] = {{1, "fixture"}};
  RegisterFacilityErrorInfo(498, table, 1, "Error code fixture");
}

TEST(ResultCategory, MakesCodesOfFailuresOnly) {
  EXPECT_STREQ(xvbase::result_category().name(), "xvbase");
  EXPECT_EQ(&xvbase::result_category(), &xvbase::result_category());

  // A result is a success when its sign bit is clear, so the facility bits in 0x42020001 do not
  // turn it into an error.
  for (int32_t success : {0, 1, 0x42020001, 0x7FFFFFFF}) {
    std::error_code code = xvbase::make_error_code(success);
    EXPECT_FALSE(code) << success;
    // Equality covers value and category, so a success such as 1 must lose its number as well to
    // match a default-constructed code.
    EXPECT_EQ(code, std::error_code()) << success;
  }
  std::error_code failure = xvbase::make_error_code(XVIO_E_SEEK_POS);
  EXPECT_TRUE(failure);
  EXPECT_EQ(failure.value(), XVIO_E_SEEK_POS);
  // std::error_category objects compare by address, so two codes can only be equal if both refer
  // to this one object.
  EXPECT_EQ(&failure.category(), &xvbase::result_category());
  EXPECT_EQ(failure, xvbase::make_error_code(XVIO_E_SEEK_POS));
  EXPECT_NE(failure, xvbase::make_error_code(XVIO_E_SEEK_MODE));
  // A result code is never the same error code as a generic one; it is equivalent to a condition.
  EXPECT_NE(xvbase::make_error_code(RC_FROM_SYSTEM(ENOENT)), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(ResultCategory, MessagesAreFormatErrorsTextOrTheCodesParts) {
  EnsureBuiltins();
  struct Case {
    int32_t code;
    std::string message;
  };
  // The rows run from codes with a message to codes without one. In 0x80004005 the facility bits
  // are 0 and the low 16 bits are 0x4005, which prints as code 16389.
  const Case cases[] = {
      {XVIO_E_OUT_OF_MEMORY, "Insufficient memory"},
      {XV_FB_TOO_MANY_RECTS, "Too many rectangles requested"},
      {XVIO_E_SEEK_POS, "Invalid seek pos"},
      {0, "Ok"},
      // Not the library's own code (facility 7, code 14): still the common table's text.
      {E_OUTOFMEMORY, "Falure"},
      {RC_FROM_SYSTEM(ENOENT), std::strerror(ENOENT)},
      // No message: severity and facility name, or the bare facility number when unregistered.
      {XVMakeResult(SEV_FAILURE, FAC_IO, 4321), "Failure, IO subsystem (facility 2), code 4321"},
      {XVMakeResult(SEV_ERROR, 77, 4321), "Error, facility 77, code 4321"},
      {static_cast<int32_t>(0x80004005u), "Error, Common (facility 0), code 16389"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xvbase::result_category().message(c.code), c.message) << std::hex << c.code;
  }
  EXPECT_EQ(xvbase::make_error_code(XVIO_E_SEEK_POS).message(), "Invalid seek pos");
  // The standard leaves the layout of what() open, so the test only looks for the message
  // somewhere inside it.
  std::system_error error(xvbase::make_error_code(XVIO_E_NOT_INITIALISED), "open");
  EXPECT_NE(std::string(error.what()).find("Component not initialised"), std::string::npos) << error.what();
}

TEST(ResultCategory, SystemAndMemoryCodesCompareWithErrc) {
  // The unequal condition catches a mapping that matches too much, such as one that gives several
  // system errors the same condition.
  struct Case {
    int32_t code;
    std::errc equal;
    std::errc unequal;
  };
  const Case cases[] = {
      {RC_FROM_SYSTEM(ENOENT), std::errc::no_such_file_or_directory, std::errc::permission_denied},
      {RC_FROM_SYSTEM(EACCES), std::errc::permission_denied, std::errc::no_such_file_or_directory},
      {RC_FROM_SYSTEM(ENOSPC), std::errc::no_space_on_device, std::errc::not_enough_memory},
      {RC_FROM_SYSTEM(ENOMEM), std::errc::not_enough_memory, std::errc::no_space_on_device},
      // Any severity and own bit: the facility and the low 16 bits decide.
      {static_cast<int32_t>(0xC1F40000u | EISDIR), std::errc::is_a_directory, std::errc::not_a_directory},
      {XVIO_E_OUT_OF_MEMORY, std::errc::not_enough_memory, std::errc::invalid_argument},
      {XV_FB_OUT_OF_MEMORY, std::errc::not_enough_memory, std::errc::no_space_on_device},
      {XVMakeResult(SEV_ERROR, FAC_COMMON, ERR_OUT_OF_MEMORY), std::errc::not_enough_memory, std::errc::io_error},
      {E_OUTOFMEMORY, std::errc::not_enough_memory, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    std::error_code code = xvbase::make_error_code(c.code);
    // A code and an errc value are compared through the categories' equivalent(), which by default
    // relies on default_error_condition(). The condition therefore has to belong to the generic
    // category, as the last check of the loop requires.
    EXPECT_TRUE(code == c.equal) << std::hex << c.code;
    EXPECT_TRUE(c.equal == code) << std::hex << c.code;
    EXPECT_FALSE(code == c.unequal) << std::hex << c.code;
    EXPECT_EQ(&code.default_error_condition().category(), &std::generic_category()) << std::hex << c.code;
  }
  // Code 1000 of the "Operating system" facility is system error 1000, not "Insufficient memory".
  EXPECT_FALSE(xvbase::make_error_code(RC_FROM_SYSTEM(1000)) == std::errc::not_enough_memory);
  EXPECT_EQ(xvbase::make_error_code(RC_FROM_SYSTEM(1000)).default_error_condition().value(), 1000);
}

TEST(ResultCategory, OtherCodesKeepTheirOwnCondition) {
  // E_INVALIDARG gets no mapping in spite of its name and does not equal
  // std::errc::invalid_argument. A system code with 0 in its low 16 bits keeps its own condition
  // too, since generic condition 0 would read as no error.
  const int32_t codes[] = {XVIO_E_SEEK_POS, XVIO_E_INIT_FAILED, XV_FB_RECT_INTERSECTS, E_INVALIDARG,
                           E_FAIL,
                           // System error 0 is no condition of the generic category's.
                           static_cast<int32_t>(0x83F40000u)};
  for (int32_t value : codes) {
    std::error_code code = xvbase::make_error_code(value);
    std::error_condition condition = code.default_error_condition();
    EXPECT_EQ(&condition.category(), &xvbase::result_category()) << std::hex << value;
    EXPECT_EQ(condition.value(), value);
    EXPECT_TRUE(condition);
    EXPECT_FALSE(code == std::errc::invalid_argument) << std::hex << value;
    EXPECT_FALSE(code == std::errc::not_enough_memory) << std::hex << value;
  }
}

TEST(StreamErrorCode, TakesTheUpperHalfOfNegativeResults) {
  EXPECT_FALSE(xvbase::stream_error_code(0));
  // The sign of the whole 64-bit value decides. The upper half is 0x12 here, so the value is a
  // success although neither half is zero.
  EXPECT_FALSE(xvbase::stream_error_code(0x1234567890ll));
  EXPECT_EQ(xvbase::stream_error_code(XVIOFailure(XVIO_E_TOO_LARGE, 17)), xvbase::make_error_code(XVIO_E_TOO_LARGE));
  // A pair carries two results: the upper half holds the system's reason, which stream_error_code
  // returns, and the lower half holds the stream's own code, which has to be taken out with
  // XVIOLow and narrowed to 32 bits.
  int64_t pair = XVIOCodePair(RC_FROM_SYSTEM(ENOENT), XVIO_E_INIT_FAILED);
  EXPECT_TRUE(xvbase::stream_error_code(pair) == std::errc::no_such_file_or_directory);
  EXPECT_EQ(xvbase::make_error_code(static_cast<int32_t>(XVIOLow(pair))), xvbase::make_error_code(XVIO_E_INIT_FAILED));

  DSizedMemoryBlock stream;
  ASSERT_GE(stream.Create(0, XVIO_ACCESS_READ | XVIO_ACCESS_WRITE), 0);
  // Seek reports failure through its 64-bit return value, so that value can go straight to
  // stream_error_code.
  std::error_code seek = xvbase::stream_error_code(stream.Seek(XVIO_SEEK_BEGIN, 5));
  EXPECT_EQ(seek, xvbase::make_error_code(XVIO_E_SEEK_POS));
  EXPECT_EQ(seek.message(), "Invalid seek pos");
}

TEST(StreamErrorCode, FileFailuresCompareWithTheSystemsErrc) {
  xvtest::ScratchFolder folder("xvbase-error-code-");
  // The folder named missing does not exist, so opening a file below it fails with ENOENT.
  std::string missing = folder.File("missing/file");
  std::string existing = folder.Path();

  DReadWriteFile file;
  int64_t result = file.Create(missing.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, 0, 0);
  EXPECT_TRUE(xvbase::stream_error_code(result) == std::errc::no_such_file_or_directory) << std::hex << result;
  EXPECT_EQ(xvbase::stream_error_code(result).message(), std::strerror(ENOENT));
  // Opening a directory for writing fails with EISDIR. The same file object is used again after
  // its failed Create.
  result = file.Create(existing.c_str(), OPEN_EXISTING, XVIO_ACCESS_WRITE, 0, 0);
  EXPECT_TRUE(xvbase::stream_error_code(result) == std::errc::is_a_directory) << std::hex << result;
}

}  // namespace
