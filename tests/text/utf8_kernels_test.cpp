// Every vector kernel set this processor runs against the scalar converters: the same return
// value and the same output, nothing written past the destination's size, on texts that keep
// each kernel path busy (ASCII, two- and three-byte runs, their mixes, surrogates) and on bytes
// the kernels must leave to the scalar loop (F0-FF leads, stray and missing continuations).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "text/utf8_kernels.h"

namespace {

constexpr unsigned char kGuard = 0xA5;

const xv::Utf8Kernels& Scalar() {
  int count = 0;
  const xv::Utf8Kernels* sets = xv::Utf8KernelSets(&count);
  return sets[count - 1];
}

// Units drawn from a few ranges: mostly one kind, with others sprinkled in at `mix` percent.
std::vector<unsigned short> Units(std::mt19937& random, size_t count, int kind, int mix) {
  static const unsigned short kRanges[][2] = {{0x20, 0x7E}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0xD800, 0xDFFF}, {0, 0x7F}};
  std::vector<unsigned short> units(count);
  for (unsigned short& unit : units) {
    int range = int(random() % 100) < mix ? int(random() % 5) : kind;
    unit = static_cast<unsigned short>(kRanges[range][0] + random() % (kRanges[range][1] - kRanges[range][0] + 1u));
  }
  return units;
}

std::vector<unsigned char> Encoded(const std::vector<unsigned short>& units) {
  std::vector<unsigned char> bytes(units.size() * 3 + 3);
  int32_t n = xv::EncodeUtf8With(Scalar(), units.data(), int32_t(units.size()), bytes.data(), uint32_t(bytes.size()));
  bytes.resize(size_t(n));
  return bytes;
}

// Bytes of valid-looking text with damage at `damage` percent of the positions.
std::vector<unsigned char> Damaged(std::mt19937& random, std::vector<unsigned char> bytes, int damage) {
  static const unsigned char kBad[] = {0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xF4, 0xFF, 0x41, 0x00};
  for (unsigned char& byte : bytes) {
    if (int(random() % 1000) < damage) byte = kBad[random() % sizeof kBad];
  }
  return bytes;
}

// The first position where the outputs differ, with the input in hexadecimal, for the failure.
template <class Out, class In>
std::string FirstDifference(const std::vector<Out>& actual, const std::vector<Out>& expected, const std::vector<In>& input) {
  size_t at = 0;
  while (at < actual.size() && actual[at] == expected[at]) ++at;
  std::string text = "first difference at " + std::to_string(at) + " in";
  char hex[8];
  for (In value : input) {
    std::snprintf(hex, sizeof hex, sizeof(In) == 1 ? " %02X" : " %04X", unsigned(value));
    text += hex;
  }
  return text;
}

// One converter (EncodeUtf8With or DecodeUtf8With) under a kernel set against the scalar set.
template <class In, class Out>
void CheckConversion(int32_t (*convert)(const xv::Utf8Kernels&, const In*, int32_t, Out*, uint32_t),
                     const xv::Utf8Kernels& kernels, const std::vector<In>& input, uint32_t size) {
  std::vector<Out> expected(size + 64, kGuard), actual(size + 64, kGuard);
  int32_t length = int32_t(input.size());
  int32_t want = convert(Scalar(), input.data(), length, expected.data(), size);
  int32_t got = convert(kernels, input.data(), length, actual.data(), size);
  ASSERT_EQ(got, want) << kernels.name << " input " << input.size() << " size " << size;
  ASSERT_TRUE(actual == expected) << kernels.name << " size " << size << ": " << FirstDifference(actual, expected, input);
}

TEST(Utf8Kernels, EveryKernelSetMatchesTheScalarConverters) {
  int count = 0;
  const xv::Utf8Kernels* sets = xv::Utf8KernelSets(&count);
  ASSERT_GE(count, 1);
  EXPECT_EQ(&xv::BestUtf8Kernels(), &sets[0]);
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    size_t units = random() % 400;
    int kind = int(random() % 4);
    int mix = int(random() % 3) == 0 ? 0 : int(random() % 30);
    std::vector<unsigned short> text = Units(random, units, kind, mix);
    std::vector<unsigned char> bytes = Damaged(random, Encoded(text), random() % 2 ? 0 : int(random() % 40));
    if (random() % 4 == 0 && !bytes.empty()) bytes.erase(bytes.begin(), bytes.begin() + long(random() % 4 % bytes.size()));
    // Sizes that cut the output anywhere, and ones with room to spare.
    uint32_t encodeSize = random() % 2 ? uint32_t(random() % (units * 3 + 8)) : uint32_t(units * 3 + 3);
    uint32_t decodeSize = random() % 2 ? uint32_t(random() % (bytes.size() + 8)) : uint32_t(bytes.size() + 1);
    for (int i = 0; i < count - 1; ++i) {
      CheckConversion(xv::EncodeUtf8With, sets[i], text, encodeSize);
      CheckConversion(xv::DecodeUtf8With, sets[i], bytes, decodeSize);
      CheckConversion(xv::DecodeUtf8With, sets[i], bytes, 0);  // the measuring pass
    }
  }
}

}  // namespace
