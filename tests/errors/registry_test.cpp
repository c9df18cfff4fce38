// Result codes and their texts: ErrFillString, FormatError over the built-in and registered
// facilities, the system's texts, and the registry's growth when memory runs out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/allocator_layout.h"
#include "xvbase/errors.h"

namespace {

constexpr int32_t kOutOfMemory = static_cast<int32_t>(0xC20203E8u);
constexpr int32_t kTooManyRects = static_cast<int32_t>(0x820D2710u);

std::string Text(int32_t code, ErrLookupType type, int32_t* result, int32_t size = 100) {
  char buffer[256];
  std::memset(buffer, '#', sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';  // a look-up that finds nothing writes nothing
  *result = FormatError(code, type, buffer, size);
  return size > 0 ? std::string(buffer) : std::string();
}

// The built-in facilities arrive with the first registration of any facility.
void EnsureBuiltins() {
  static const XV_ECodeDescription table[] = {{1, "fixture"}};
  RegisterFacilityErrorInfo(499, table, 1, "Fixture facility");
}

TEST(ErrFillString, CopiesTruncatesAndMeasures) {
  struct Case {
    int32_t bufferSize;
    const char* text;
    int32_t textSize;
    int32_t result;
    const char* stored;  // null: the buffer is not written
  };
  const Case cases[] = {
      {10, "abc", -1, 4, "abc"},  {3, "abc", -1, 3, "ab"},   {1, "abc", -1, 1, ""},
      {0, "abc", -1, 4, nullptr}, {-5, "abc", -1, 4, nullptr}, {10, nullptr, -1, 1, ""},
      {10, "abcdef", 3, 3, "ab"}, {10, "abc", 50, 10, "abc"}, {10, "abc", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bufferSize << " " << (c.text ? c.text : "null") << " " << c.textSize);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ErrFillString(buffer, c.bufferSize, c.text, c.textSize), c.result);
    if (c.stored != nullptr) {
      EXPECT_STREQ(buffer, c.stored);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  EXPECT_EQ(ErrFillString(nullptr, 0, nullptr, -1), 1);
  EXPECT_EQ(ErrFillString(nullptr, 10, "abc", -1), 4);
  EXPECT_EQ(ErrFillString(nullptr, 10, "abc", 7), 7);
}

TEST(FormatError, SeverityNamesNeedNoRegistry) {
  struct Case {
    uint32_t code;
    const char* name;
    int32_t result;
  };
  const Case cases[] = {
      {0x02000000u, "Success", 8}, {0x42000000u, "Warning", 8}, {0x82000000u, "Error", 6},
      {0xC20203E8u, "Failure", 8}, {0x8007000Eu, "Error", -6},  {0x00000000u, "Success", -8},
  };
  for (const Case& c : cases) {
    int32_t result;
    EXPECT_EQ(Text(static_cast<int32_t>(c.code), ERRLOOKUP_SEVERITY, &result), c.name);
    EXPECT_EQ(result, c.result) << std::hex << c.code;
  }
}

TEST(FormatError, MessageTextsAndSizes) {
  EnsureBuiltins();
  int32_t result;
  EXPECT_EQ(Text(kOutOfMemory, ERRLOOKUP_MESSAGE, &result), "Insufficient memory");
  EXPECT_EQ(result, 20);
  EXPECT_EQ(FormatError(kOutOfMemory, ERRLOOKUP_MESSAGE, nullptr, 100), 20);
  EXPECT_EQ(Text(kOutOfMemory, ERRLOOKUP_MESSAGE, &result, 5), "Insu");
  EXPECT_EQ(result, 5);
  // A size of 0 or less counts as no buffer: measure only, write nothing.
  char untouched[4] = {'#', '#', '#', '\0'};
  EXPECT_EQ(FormatError(kOutOfMemory, ERRLOOKUP_MESSAGE, untouched, 0), 20);
  EXPECT_EQ(FormatError(kOutOfMemory, ERRLOOKUP_MESSAGE, untouched, -3), 20);
  EXPECT_STREQ(untouched, "###");

  // Not one of the library's own codes: facility 7, code 14, the common table's text, negated.
  EXPECT_EQ(Text(static_cast<int32_t>(0x8007000Eu), ERRLOOKUP_MESSAGE, &result), "Falure");
  EXPECT_EQ(result, -7);
  EXPECT_EQ(Text(kOutOfMemory, ERRLOOKUP_FACILITY, &result), "IO subsystem");
  EXPECT_EQ(result, 13);
  EXPECT_EQ(Text(kTooManyRects, ERRLOOKUP_FACILITY, &result), "Frame buffer");
  EXPECT_EQ(Text(kTooManyRects, ERRLOOKUP_MESSAGE, &result), "Too many rectangles requested");
  EXPECT_EQ(result, 30);
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, FAC_IO, ERR_IO_WRITE), ERRLOOKUP_MESSAGE, &result),
            "Unexpected error writing to file");
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, FAC_MEMORY, 0), ERRLOOKUP_FACILITY, &result), "Memory subsystem");
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, FAC_COMMON, 0), ERRLOOKUP_MESSAGE, &result), "Ok");
}

TEST(FormatError, MissingTextsAndBadLookupTypes) {
  EnsureBuiltins();
  int32_t result;
  // Own code, unknown facility and unknown code: 0. Other codes: -1.
  Text(XVMakeResult(SEV_ERROR, 300, 1), ERRLOOKUP_FACILITY, &result);
  EXPECT_EQ(result, 0);
  Text(XVMakeResult(SEV_ERROR, FAC_COMMON, 21), ERRLOOKUP_MESSAGE, &result);
  EXPECT_EQ(result, 0);
  Text(static_cast<int32_t>(0x812C0015u), ERRLOOKUP_MESSAGE, &result);
  EXPECT_EQ(result, -1);
  for (int32_t code : {kOutOfMemory, 0, static_cast<int32_t>(0x8007000Eu)}) {
    EXPECT_EQ(FormatError(code, static_cast<ErrLookupType>(3), nullptr, 0), -1);
    EXPECT_EQ(FormatError(code, static_cast<ErrLookupType>(-1), nullptr, 0), -1);
  }
}

TEST(FormatError, OperatingSystemTextsComeFromTheSystem) {
  EnsureBuiltins();
  const std::string expected = std::strerror(ENOENT);
  int32_t result;
  EXPECT_EQ(Text(RC_FROM_SYSTEM(ENOENT), ERRLOOKUP_MESSAGE, &result), expected);
  EXPECT_EQ(result, static_cast<int32_t>(expected.size()) + 1);
  EXPECT_EQ(FormatError(RC_FROM_SYSTEM(ENOENT), ERRLOOKUP_MESSAGE, nullptr, 0), result);
  EXPECT_EQ(Text(RC_FROM_SYSTEM(ENOENT), ERRLOOKUP_FACILITY, &result), "Operating system");
  // The system's text is all or nothing: a buffer too small for it gets 0 (own code).
  char small[4] = {'#', '#', '#', '\0'};
  EXPECT_EQ(FormatError(RC_FROM_SYSTEM(ENOENT), ERRLOOKUP_MESSAGE, small, sizeof small), 0);
  // Room for the text but not its terminator is too small as well, and nothing lands past it.
  std::vector<char> exact(expected.size() + 8, '#');
  const int32_t length = static_cast<int32_t>(expected.size());
  EXPECT_EQ(FormatError(RC_FROM_SYSTEM(ENOENT), ERRLOOKUP_MESSAGE, exact.data(), length), 0);
  EXPECT_EQ(std::string(exact.begin() + length, exact.end()), std::string(8, '#'));
  EXPECT_EQ(FormatError(RC_FROM_SYSTEM(ENOENT), ERRLOOKUP_MESSAGE, exact.data(), length + 1), length + 1);
  EXPECT_EQ(std::string(exact.data()), expected);
  // Facility 500 never falls back to the common table.
  EXPECT_EQ(static_cast<uint32_t>(RC_FROM_SYSTEM(2)), 0x83F40002u);
  EXPECT_EQ(RC_FROM_SYSTEM(-5), -5);
}

TEST(Registry, RegisteredFacilitiesAnswerAndFirstRegistrationStays) {
  EnsureBuiltins();
  static const XV_ECodeDescription own[] = {{5, "Own five"}, {7, "Own seven"}};
  static const XV_ECodeDescription other[] = {{5, "Replacement"}};
  RegisterFacilityErrorInfo(321, own, 2, "Own facility");
  RegisterFacilityErrorInfo(321, other, 1, "Replacement");
  int32_t result;
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, 321, 5), ERRLOOKUP_MESSAGE, &result), "Own five");
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, 321, 0), ERRLOOKUP_FACILITY, &result), "Own facility");
  // A code the facility's table lacks still gets the common text.
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, 321, 1000), ERRLOOKUP_MESSAGE, &result), "Insufficient memory");

  // A table of one's own for a built-in number leaves the built-in in place.
  RegisterFacilityErrorInfo(FAC_IO, other, 1, "Not IO");
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, FAC_IO, 0), ERRLOOKUP_FACILITY, &result), "IO subsystem");
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, FAC_IO, ERR_IO_READ), ERRLOOKUP_MESSAGE, &result),
            "Unexpected error reading from file");

  EXPECT_EQ(UnRegisterFacilityErrorInfo(321), 0);
  Text(XVMakeResult(SEV_ERROR, 321, 0), ERRLOOKUP_FACILITY, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, 321, 5), ERRLOOKUP_MESSAGE, &result), "File corrupted");
  EXPECT_EQ(UnRegisterFacilityErrorInfo(321), 0);  // not there: nothing happens
  // A null table and a null name are kept as such.
  RegisterFacilityErrorInfo(322, nullptr, 4, nullptr);
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, 322, 0), ERRLOOKUP_FACILITY, &result), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, 322, 1), ERRLOOKUP_MESSAGE, &result), "Invalid argument");
  UnRegisterFacilityErrorInfo(322);
}

// An entry whose text is null is still the entry for its code: it gives an empty text of size 1,
// before any later entry of that code and before the common table.
TEST(Registry, AnEntryWithANullTextIsAMatch) {
  EnsureBuiltins();
  static const XV_ECodeDescription table[] = {{5, nullptr}, {5, "Later five"}, {1000, nullptr}, {21, nullptr}};
  RegisterFacilityErrorInfo(323, table, 4, "Null texts");
  const int32_t foreign21 = static_cast<int32_t>(0x81430015u);  // bit 25 clear: facility 323, code 21
  ASSERT_EQ((static_cast<uint32_t>(foreign21) >> 16) & 0x1FF, 323u);
  const struct {
    int32_t code;
    int32_t size;
    int32_t result;
  } cases[] = {
      {XVMakeResult(SEV_ERROR, 323, 5), 100, 1},
      {XVMakeResult(SEV_ERROR, 323, 1000), 100, 1},  // not the common "Insufficient memory"
      {XVMakeResult(SEV_ERROR, 323, 21), 100, 1},
      {XVMakeResult(SEV_ERROR, 323, 5), 1, 1},
      {foreign21, 100, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " size " << std::dec << c.size);
    int32_t result;
    EXPECT_EQ(Text(c.code, ERRLOOKUP_MESSAGE, &result, c.size), "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(FormatError(c.code, ERRLOOKUP_MESSAGE, nullptr, 0), c.result);
  }
  UnRegisterFacilityErrorInfo(323);
}

TEST(Registry, KeepsFacilitiesSortedAcrossManyInsertionsAndRemovals) {
  EnsureBuiltins();
  static char names[60][16];
  // Insert in a scrambled order so that every position of the array is used.
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < 60; ++i) numbers.push_back(100 + (i * 37) % 60);
  for (uint32_t n : numbers) {
    std::snprintf(names[n - 100], sizeof names[0], "F%u", n);
    RegisterFacilityErrorInfo(n, nullptr, 0, names[n - 100]);
  }
  for (uint32_t n = 100; n < 160; ++n) {
    int32_t result;
    EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, n, 0), ERRLOOKUP_FACILITY, &result), "F" + std::to_string(n));
  }
  for (uint32_t n = 100; n < 160; n += 2) UnRegisterFacilityErrorInfo(n);
  for (uint32_t n = 100; n < 160; ++n) {
    int32_t result;
    std::string name = Text(XVMakeResult(SEV_ERROR, n, 0), ERRLOOKUP_FACILITY, &result);
    EXPECT_EQ(result != 0, n % 2 == 1) << n;
  }
  for (uint32_t n = 101; n < 160; n += 2) UnRegisterFacilityErrorInfo(n);
  int32_t result;
  EXPECT_EQ(Text(kTooManyRects, ERRLOOKUP_FACILITY, &result), "Frame buffer");
}

// Every facility name the registry answers with, by number; an empty text for a number not there.
std::vector<std::string> FacilityNames() {
  std::vector<std::string> names;
  for (uint32_t facility = 0; facility <= 511; ++facility) {
    char buffer[64] = "";
    FormatError(XVMakeResult(SEV_ERROR, facility, 0), ERRLOOKUP_FACILITY, buffer, sizeof buffer);
    names.push_back(buffer);
  }
  return names;
}

TEST(Registry, RemovalKeepsEveryOtherEntryTheLastIncluded) {
  EnsureBuiltins();
  // 511 sorts behind every other entry (the operating system's among them), 250 in the middle,
  // the built-in 0 before them all.
  for (uint32_t facility : {511u, 250u, 0u}) {
    SCOPED_TRACE(facility);
    if (facility != FAC_COMMON) RegisterFacilityErrorInfo(facility, nullptr, 0, "Removed soon");
    std::vector<std::string> expected = FacilityNames();
    ASSERT_NE(expected[facility], "");
    ASSERT_EQ(expected[FAC_OS], "Operating system");
    UnRegisterFacilityErrorInfo(facility);
    expected[facility] = "";
    const std::vector<std::string> after = FacilityNames();
    for (uint32_t f = 0; f < after.size(); ++f) EXPECT_EQ(after[f], expected[f]) << "facility " << f;
  }
}

// The registry's array grows by MKreallocI, falls back to a fresh MKallocI, and stays as it was
// when both fail.
TEST(Registry, GrowthUnderAllocationFailureLosesNothing) {
  EnsureBuiltins();
  static char names[299][16];
  int32_t result;
  uint32_t next = 200;
  bool sawFallback = false;
  bool sawRefusal = false;
  // Earlier registrations may have left room: go on until a growth was due at least once.
  for (int round = 0; round < 299 && !sawRefusal; ++round) {
    uint32_t facility = next++;
    std::snprintf(names[round], sizeof names[0], "G%u", facility);
    // Fail both allocator calls a growth makes: when one was due, nothing is inserted.
    xv::SetAllocationFailureCountdown(0, 2);
    RegisterFacilityErrorInfo(facility, nullptr, 0, names[round]);
    int64_t injected = xv::InjectedAllocationFailures();
    xv::SetAllocationFailureCountdown(-1);
    if (injected == 2) {
      sawRefusal = true;
      EXPECT_EQ(FormatError(XVMakeResult(SEV_ERROR, facility, 0), ERRLOOKUP_FACILITY, nullptr, 0), 0) << facility;
      // Only the resize fails now: the fresh array takes over.
      xv::SetAllocationFailureCountdown(0, 1);
      RegisterFacilityErrorInfo(facility, nullptr, 0, names[round]);
      EXPECT_EQ(xv::InjectedAllocationFailures(), 1);
      xv::SetAllocationFailureCountdown(-1);
      sawFallback = true;
    }
    EXPECT_EQ(Text(XVMakeResult(SEV_ERROR, facility, 0), ERRLOOKUP_FACILITY, &result), names[round]);
    // Everything registered before is still there.
    for (uint32_t f = 200; f < facility; ++f) {
      ASSERT_NE(FormatError(XVMakeResult(SEV_ERROR, f, 0), ERRLOOKUP_FACILITY, nullptr, 0), 0) << f;
    }
    EXPECT_EQ(Text(kOutOfMemory, ERRLOOKUP_FACILITY, &result), "IO subsystem");
  }
  EXPECT_TRUE(sawFallback);
  EXPECT_TRUE(sawRefusal);
  for (uint32_t f = 200; f < next; ++f) UnRegisterFacilityErrorInfo(f);
}

TEST(Registry, LookupsAndRegistrationsFromManyThreads) {
  EnsureBuiltins();
  static const XV_ECodeDescription table[] = {{9, "Threaded"}};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        uint32_t facility = 400 + t;
        RegisterFacilityErrorInfo(facility, table, 1, "Threaded facility");
        char buffer[64];
        int32_t size = FormatError(XVMakeResult(SEV_ERROR, facility, 9), ERRLOOKUP_MESSAGE, buffer, sizeof buffer);
        if (size != 9 || std::strcmp(buffer, "Threaded") != 0) std::abort();
        if (FormatError(kOutOfMemory, ERRLOOKUP_MESSAGE, buffer, sizeof buffer) != 20) std::abort();
        UnRegisterFacilityErrorInfo(facility);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The registry starts empty: the built-ins are registered by the first RegisterFacilityErrorInfo,
// not by FormatError or UnRegisterFacilityErrorInfo. Needs a process of its own.
TEST(RegistryStartDeathTest, BuiltinsArriveWithTheFirstRegistration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    auto fail = [](const char* what) {
      std::fprintf(stderr, "failed: %s\n", what);
      std::exit(1);
    };
    char buffer[100];
    if (FormatError(kTooManyRects, ERRLOOKUP_FACILITY, buffer, sizeof buffer) != 0) fail("facility before");
    if (FormatError(kTooManyRects, ERRLOOKUP_MESSAGE, buffer, sizeof buffer) != 0) fail("message before");
    // The common table needs no registration.
    if (FormatError(kOutOfMemory, ERRLOOKUP_MESSAGE, buffer, sizeof buffer) != 20) fail("common before");
    UnRegisterFacilityErrorInfo(FAC_FRAME_BUFFER);
    if (FormatError(kTooManyRects, ERRLOOKUP_FACILITY, nullptr, 0) != 0) fail("unregister registered");
    RegisterFacilityErrorInfo(77, nullptr, 0, "Any");
    if (FormatError(kTooManyRects, ERRLOOKUP_FACILITY, buffer, sizeof buffer) != 13 ||
        std::strcmp(buffer, "Frame buffer") != 0) {
      fail("facility after");
    }
    if (FormatError(kTooManyRects, ERRLOOKUP_MESSAGE, buffer, sizeof buffer) != 30 ||
        std::strcmp(buffer, "Too many rectangles requested") != 0) {
      fail("message after");
    }
    // Removing a built-in is final: it is not registered again.
    UnRegisterFacilityErrorInfo(FAC_FRAME_BUFFER);
    RegisterFacilityErrorInfo(78, nullptr, 0, "Other");
    if (FormatError(kTooManyRects, ERRLOOKUP_FACILITY, nullptr, 0) != 0) fail("removed built-in");
    std::exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// The first registration finds no memory at all: nothing is inserted, and the built-ins are not
// lost but come with the next registration.
TEST(RegistryStartDeathTest, FirstRegistrationWithoutMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    xv::SetAllocationFailureCountdown(0, 1000);
    RegisterFacilityErrorInfo(77, nullptr, 0, "Any");
    xv::SetAllocationFailureCountdown(-1);
    if (FormatError(kTooManyRects, ERRLOOKUP_FACILITY, nullptr, 0) != 0) std::exit(2);
    if (FormatError(XVMakeResult(SEV_ERROR, 77, 0), ERRLOOKUP_FACILITY, nullptr, 0) != 0) std::exit(3);
    RegisterFacilityErrorInfo(77, nullptr, 0, "Any");
    if (FormatError(XVMakeResult(SEV_ERROR, 77, 0), ERRLOOKUP_FACILITY, nullptr, 0) != 4) std::exit(4);
    if (FormatError(kTooManyRects, ERRLOOKUP_FACILITY, nullptr, 0) != 13) std::exit(5);
    std::exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// The array grows to 4 entries, then by 4 up to 16, then by half: a registration that finds the
// array full asks the allocator (made to refuse here, which inserts nothing), the others do not.
TEST(RegistryStartDeathTest, CapacitiesRunFourEightTwelveSixteenThenByHalf) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    static char names[100][8];
    RegisterFacilityErrorInfo(100, nullptr, 0, "First");  // the five built-ins and this: 6 of 8
    std::vector<uint32_t> grownAt;
    for (uint32_t count = 6; count < 90; ++count) {
      uint32_t facility = 101 + count;
      std::snprintf(names[count], sizeof names[0], "F%u", facility);
      xv::SetAllocationFailureCountdown(0, 2);
      RegisterFacilityErrorInfo(facility, nullptr, 0, names[count]);
      int64_t refused = xv::InjectedAllocationFailures();
      xv::SetAllocationFailureCountdown(-1);
      if (refused != 0) {
        grownAt.push_back(count);
        RegisterFacilityErrorInfo(facility, nullptr, 0, names[count]);
      }
      if (FormatError(XVMakeResult(SEV_ERROR, facility, 0), ERRLOOKUP_FACILITY, nullptr, 0) == 0) std::exit(2);
    }
    const std::vector<uint32_t> expected = {8, 12, 16, 24, 36, 54, 81};
    if (grownAt != expected) {
      for (uint32_t count : grownAt) std::fprintf(stderr, "%u ", count);
      std::exit(1);
    }
    std::exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

}  // namespace
