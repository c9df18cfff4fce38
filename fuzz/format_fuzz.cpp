// Numeric conversions of DString::Format and DStringW::Format against the C library's snprintf,
// byte for byte: a double of any bit pattern (or an integer of any width) under a conversion
// built from the input, with any flags, width and precision the engine takes. The wide form must
// give the same characters as the narrow one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"

namespace {

constexpr int kMaxWidth = 300;
constexpr int kMaxPrecision = 1200;  // past every digit that is not zero

std::string Directive(FuzzedDataProvider& input) {
  std::string directive = "%";
  uint8_t flags = input.ConsumeIntegral<uint8_t>();
  const char kFlags[] = "-+ #0";
  for (int i = 0; i < 5; ++i) {
    if (flags & (1 << i)) directive += kFlags[i];
  }
  if (flags & 0x20) directive += std::to_string(input.ConsumeIntegralInRange(0, kMaxWidth));
  if (flags & 0x40) {
    directive += '.';
    if (flags & 0x80) directive += std::to_string(input.ConsumeIntegralInRange(0, kMaxPrecision));
  }
  return directive;
}

template <class... Value>
void Compare(const std::string& format, Value... value) {
  int needed = std::snprintf(nullptr, 0, format.c_str(), value...);
  FUZZ_CHECK(needed >= 0);
  std::string expected(size_t(needed) + 1, '\0');
  std::snprintf(&expected[0], expected.size(), format.c_str(), value...);
  expected.resize(size_t(needed));

  DString narrow;
  FUZZ_CHECK(narrow.Format(format.c_str(), value...) == 1);
  FUZZ_CHECK(narrow.GetLength() == expected.size());
  FUZZ_CHECK(std::memcmp(static_cast<const char*>(narrow), expected.data(), expected.size()) == 0);

  std::basic_string<unsigned short> wideFormat(format.begin(), format.end());
  DStringW wide;
  FUZZ_CHECK(wide.Format(wideFormat.c_str(), value...) == 1);
  FUZZ_CHECK(wide.GetLength() == expected.size());
  const unsigned short* units = wide;
  for (size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK(units[i] == static_cast<unsigned char>(expected[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  bool floating = input.ConsumeBool();
  if (floating) {
    std::string format = Directive(input);
    format += "fFeEgGaA"[input.ConsumeIntegralInRange(0, 7)];
    double value;
    uint64_t bits = input.ConsumeIntegral<uint64_t>();
    std::memcpy(&value, &bits, sizeof value);
    Compare(format, value);
  } else {
    std::string format = Directive(input);
    static const char* kSizes[] = {"", "hh", "h", "ll", "j", "z", "t"};
    int sizeIndex = input.ConsumeIntegralInRange(0, 6);
    format += kSizes[sizeIndex];
    format += "diuxXo"[input.ConsumeIntegralInRange(0, 5)];
    long long value = input.ConsumeIntegral<long long>();
    if (sizeIndex < 3) {
      Compare(format, static_cast<int>(value));  // promoted to int as a char or short argument is
    } else {
      Compare(format, value);
    }
  }
  return 0;
}
