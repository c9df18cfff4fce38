// The UTF-8 conversions and the bounded wide copy over arbitrary texts and sizes. Checked: the
// measuring pass equals what a large enough buffer receives, a small buffer receives exactly the
// first bytes or units of the whole output and nothing past its size (buffers are exactly that
// size, guarded by the sanitizer), decode(encode(x)) == x for texts that do not start with
// U+FEFF, and the terminated and counted forms agree. Every vector kernel set of the processor
// gives exactly the scalar converters' results and output, at every destination size, and
// writes nothing past the output.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "text/utf8_kernels.h"
#include "xvbase/utf8.h"

namespace {

constexpr unsigned short kByteOrderMark = 0xFEFF;

std::vector<unsigned char> Encode(const std::vector<unsigned short>& text) {
  int32_t length = static_cast<int32_t>(text.size());
  int32_t needed = Unicode2UTF8(text.data(), length, nullptr, 0);
  FUZZ_CHECK(needed == Unicode2UTF8(text.data(), length, nullptr, 100));  // a null buffer measures
  std::vector<unsigned char> out(needed);
  int32_t written = Unicode2UTF8(text.data(), length, out.data(), static_cast<uint32_t>(out.size()));
  FUZZ_CHECK(written == needed);
  return out;
}

std::vector<unsigned short> Decode(const std::vector<unsigned char>& bytes) {
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t needed = UTF8toUnicode(bytes.data(), length, nullptr, 0);
  std::vector<unsigned short> out(needed);
  int32_t written = UTF8toUnicode(bytes.data(), length, out.data(), static_cast<uint32_t>(out.size()));
  FUZZ_CHECK(written == needed);
  return out;
}

void CheckEncoder(const std::vector<unsigned short>& text, uint32_t smallSize) {
  std::vector<unsigned char> whole = Encode(text);
  if (text.empty()) {
    FUZZ_CHECK(whole.empty());
    return;
  }
  FUZZ_CHECK(whole.size() >= 3 && whole[0] == 0xEF && whole[1] == 0xBB && whole[2] == 0xBF);
  // A smaller buffer gets exactly the start of the whole output.
  std::vector<unsigned char> part(smallSize);
  int32_t written = Unicode2UTF8(text.data(), static_cast<int32_t>(text.size()), part.data(), smallSize);
  FUZZ_CHECK(written == static_cast<int32_t>(std::min<size_t>(smallSize, whole.size())));
  FUZZ_CHECK(std::equal(part.begin(), part.begin() + written, whole.begin()));
  // The terminated form reads up to the first unit 0.
  std::vector<unsigned short> terminated(text.begin(), std::find(text.begin(), text.end(), 0));
  size_t units = terminated.size();
  terminated.push_back(0);
  std::vector<unsigned char> counted = Encode(std::vector<unsigned short>(terminated.begin(), terminated.end() - 1));
  FUZZ_CHECK(Unicode2UTF8(terminated.data(), -1, nullptr, 0) == static_cast<int32_t>(counted.size()));
  if (units > 0) {
    std::vector<unsigned char> out(counted.size());
    FUZZ_CHECK(Unicode2UTF8(terminated.data(), -1, out.data(), static_cast<uint32_t>(out.size())) ==
               static_cast<int32_t>(out.size()));
    FUZZ_CHECK(out == counted);
  }
  // Round trip: the decoder skips the mark and gives every unit back.
  if (text[0] != kByteOrderMark) FUZZ_CHECK(Decode(whole) == text);
}

void CheckDecoder(const std::vector<unsigned char>& bytes, uint32_t smallSize) {
  std::vector<unsigned short> whole = Decode(bytes);
  FUZZ_CHECK(whole.size() <= bytes.size());
  std::vector<unsigned short> part(smallSize);
  int32_t written = UTF8toUnicode(bytes.data(), static_cast<int32_t>(bytes.size()), part.data(), smallSize);
  FUZZ_CHECK(written == static_cast<int32_t>(std::min<size_t>(smallSize, whole.size())));
  FUZZ_CHECK(std::equal(part.begin(), part.begin() + written, whole.begin()));
  // Counted and terminated forms agree up to the first zero byte.
  std::vector<unsigned char> terminated(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
  std::vector<unsigned short> counted = Decode(terminated);
  terminated.push_back(0);
  FUZZ_CHECK(UTF8toUnicode(terminated.data(), -1, nullptr, 0) == static_cast<int32_t>(counted.size()));
  if (!counted.empty()) {
    std::vector<unsigned short> out(counted.size());
    FUZZ_CHECK(UTF8toUnicode(terminated.data(), -1, out.data(), static_cast<uint32_t>(out.size())) ==
               static_cast<int32_t>(out.size()));
    FUZZ_CHECK(out == counted);
  }
}

void CheckCopy(const std::vector<unsigned short>& text, int32_t size) {
  std::vector<unsigned short> source(text.begin(), std::find(text.begin(), text.end(), 0));
  size_t length = source.size();
  source.push_back(0);
  std::vector<unsigned short> destination(size > 0 ? size : 1, 0xAAAA);
  FUZZ_CHECK(xv_strcpyn(destination.data(), source.data(), size) == destination.data());
  size_t copied = std::min<size_t>(length, size > 1 ? size - 1 : 0);
  FUZZ_CHECK(std::equal(destination.begin(), destination.begin() + copied, source.begin()));
  FUZZ_CHECK(destination[copied] == 0);
  for (size_t i = copied + 1; i < destination.size(); ++i) FUZZ_CHECK(destination[i] == 0xAAAA);
}

// Each kernel set against the scalar one (the last), whole and cut to `cut` characters.
void CheckKernels(const std::vector<unsigned short>& text, const std::vector<unsigned char>& bytes, uint32_t cut) {
  int count = 0;
  const xv::Utf8Kernels* sets = xv::Utf8KernelSets(&count);
  const xv::Utf8Kernels& scalar = sets[count - 1];
  constexpr unsigned char kGuard = 0x5A;
  for (int i = 0; i < count - 1; ++i) {
    for (uint32_t size : {uint32_t(text.size() * 3 + 3), cut}) {
      std::vector<unsigned char> want(size + 64, kGuard), got(size + 64, kGuard);
      int32_t units = static_cast<int32_t>(text.size());
      FUZZ_CHECK(xv::EncodeUtf8With(sets[i], text.data(), units, got.data(), size) ==
                 xv::EncodeUtf8With(scalar, text.data(), units, want.data(), size));
      FUZZ_CHECK(got == want);
    }
    for (uint32_t size : {uint32_t(bytes.size() + 1), cut}) {
      std::vector<unsigned short> want(size + 64, kGuard), got(size + 64, kGuard);
      int32_t length = static_cast<int32_t>(bytes.size());
      FUZZ_CHECK(xv::DecodeUtf8With(sets[i], bytes.data(), length, got.data(), size) ==
                 xv::DecodeUtf8With(scalar, bytes.data(), length, want.data(), size));
      FUZZ_CHECK(got == want);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  uint32_t smallSize = data.ConsumeIntegralInRange<uint32_t>(1, 64);
  int32_t copySize = data.ConsumeIntegralInRange<int32_t>(-1, 40);
  std::vector<uint8_t> rest = data.ConsumeRemainingBytes<uint8_t>();
  std::vector<unsigned short> text(rest.size() / 2);
  if (!text.empty()) std::memcpy(text.data(), rest.data(), text.size() * 2);
  CheckEncoder(text, smallSize);
  CheckDecoder(rest, smallSize);
  CheckCopy(text, copySize);
  CheckKernels(text, rest, smallSize * 8);
  return 0;
}
