// UTF-8 kernels for x86 processors with SSE4.1 and with AVX2, chosen at run time. Encoding:
// blocks of ASCII, of one- and two-byte and of three-byte sequences each take a fixed path, any
// other mix goes four units at a time; every unit, surrogates included, has its own one- to
// three-byte sequence. Decoding: blocks whose lead and continuation bytes tile exactly (which
// is where the converter's lead-byte rule and ordinary UTF-8 agree) decode eight or sixteen
// positions at a time; anything else (a byte F0-FF, a stray continuation, a missing one) is left
// to the scalar loop.
#include <immintrin.h>

#include <cstring>

#include "text/simd/utf8_blocks.h"
#include "text/utf8_kernels.h"

namespace xv {
namespace {

// Three-byte blocks: the lead bytes and first continuations of eight units packed as
// [lead 0-7, first 0-7] and the last continuations as [last 0-7], interleaved into 24 bytes by
// two shuffles per source: output bytes 0-15 and 16-23.
struct TripleInterleave {
  uint8_t fromPair[2][16];
  uint8_t fromLast[2][16];
};

constexpr TripleInterleave MakeTripleInterleave() {
  TripleInterleave table{};
  for (int j = 0; j < 32; ++j) {
    int half = j / 16, at = j % 16;
    int unit = j / 3, part = j % 3;
    bool inside = j < 24;
    table.fromPair[half][at] = inside && part < 2 ? static_cast<uint8_t>(part * 8 + unit) : kZeroLane;
    table.fromLast[half][at] = inside && part == 2 ? static_cast<uint8_t>(unit) : kZeroLane;
  }
  return table;
}

alignas(16) constexpr TripleInterleave kTripleInterleave = MakeTripleInterleave();

// Decoding four three-byte sequences (12 bytes): sequence k's bytes into 32-bit lane k as
// [last, first continuation, lead, 0].
alignas(16) constexpr uint8_t kTripleGather[16] = {2, 1, 0, kZeroLane, 5, 4, 3, kZeroLane,
                                                   8, 7, 6, kZeroLane, 11, 10, 9, kZeroLane};
// Lead and continuation positions of 8 three-byte sequences (24 bytes).
constexpr uint32_t kTripleLeads = 0x249249;
constexpr uint32_t kTripleContinuations = 0xDB6DB6;

// ---- SSE4.1 ----------------------------------------------------------------------------------

#define XV_SSE __attribute__((target("sse4.1")))
#define XV_AVX2 __attribute__((target("avx2")))

XV_SSE inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
XV_SSE inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
XV_SSE inline __m128i Table(const uint8_t* row) { return _mm_load_si128(reinterpret_cast<const __m128i*>(row)); }

// Four units (32-bit lanes) of any size to their sequences; returns the bytes written (the
// store covers 16).
XV_SSE inline size_t EncodeFour(__m128i units, unsigned char* to) {
  const __m128i twoPlus = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7F));
  const __m128i three = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7FF));
  const __m128i low6 = _mm_set1_epi32(0x3F);
  const __m128i mark = _mm_set1_epi32(0x80);
  __m128i lead = _mm_blendv_epi8(units, _mm_or_si128(_mm_srli_epi32(units, 6), _mm_set1_epi32(0xC0)), twoPlus);
  lead = _mm_blendv_epi8(lead, _mm_or_si128(_mm_srli_epi32(units, 12), _mm_set1_epi32(0xE0)), three);
  __m128i second = _mm_or_si128(_mm_and_si128(_mm_blendv_epi8(units, _mm_srli_epi32(units, 6), three), low6), mark);
  __m128i third = _mm_or_si128(_mm_and_si128(units, low6), mark);
  __m128i lanes = _mm_or_si128(lead, _mm_or_si128(_mm_slli_epi32(second, 8), _mm_slli_epi32(third, 16)));
  int mask = _mm_movemask_ps(_mm_castsi128_ps(twoPlus)) | _mm_movemask_ps(_mm_castsi128_ps(three)) << 4;
  Store(to, _mm_shuffle_epi8(lanes, Table(kTripleTable.shuffle[mask])));
  return kTripleTable.length[mask];
}

// Eight units of one or two bytes each (none above 0x7FF); returns the bytes written (the store
// covers 16).
XV_SSE inline size_t EncodePairs(__m128i units, unsigned char* to) {
  const __m128i isTwo = _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F));
  __m128i lead = _mm_blendv_epi8(units, _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0)), isTwo);
  __m128i second = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  __m128i pairs = _mm_or_si128(_mm_and_si128(lead, _mm_set1_epi16(0xFF)), _mm_slli_epi16(second, 8));
  int mask = _mm_movemask_epi8(_mm_packs_epi16(isTwo, isTwo)) & 0xFF;
  Store(to, _mm_shuffle_epi8(pairs, Table(kPairTable.shuffle[mask])));
  return kPairTable.length[mask];
}

// Eight units of three bytes each: 24 bytes.
XV_SSE inline void EncodeTriples(__m128i units, unsigned char* to) {
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i mark = _mm_set1_epi16(0x80);
  __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_set1_epi16(0xE0));
  __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 6), low6), mark);
  __m128i third = _mm_or_si128(_mm_and_si128(units, low6), mark);
  __m128i pair = _mm_packus_epi16(lead, second);
  __m128i last = _mm_packus_epi16(third, third);
  const TripleInterleave& t = kTripleInterleave;
  Store(to, _mm_or_si128(_mm_shuffle_epi8(pair, Table(t.fromPair[0])), _mm_shuffle_epi8(last, Table(t.fromLast[0]))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16),
                   _mm_or_si128(_mm_shuffle_epi8(pair, Table(t.fromPair[1])), _mm_shuffle_epi8(last, Table(t.fromLast[1]))));
}

// Eight units of any sizes; returns the bytes written (stores reach 32 bytes past `to`).
XV_SSE inline size_t EncodeEight(__m128i units, unsigned char* to) {
  if (_mm_testz_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80)))) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
    return 8;
  }
  if (_mm_testz_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)))) return EncodePairs(units, to);
  const __m128i floor3 = _mm_set1_epi16(0x800);
  if (_mm_testc_si128(_mm_cmpeq_epi16(_mm_max_epu16(units, floor3), units), _mm_set1_epi8(-1))) {
    EncodeTriples(units, to);
    return 24;
  }
  size_t written = EncodeFour(_mm_cvtepu16_epi32(units), to);
  return written + EncodeFour(_mm_cvtepu16_epi32(_mm_srli_si128(units, 8)), to + written);
}

XV_SSE Utf8Step EncodeSse(const unsigned short* from, size_t units, unsigned char* to, size_t room) {
  size_t read = 0, written = 0;
  while (units - read >= 8 + kEncodeFollowing && room - written >= kEncodeRoom) {
    written += EncodeEight(Load(from + read), to + written);
    read += 8;
  }
  return {read, written};
}

// Classes of the lead bytes of a block: byte masks.
struct Leads {
  __m128i two;    // C0-DF
  __m128i three;  // E0-EF
  __m128i four;   // F0-FF, which the kernels leave to the scalar loop
  __m128i continuation;
};

XV_SSE inline __m128i HasTop(__m128i bytes, int top, int value) {
  return _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(top))), _mm_set1_epi8(static_cast<char>(value)));
}

XV_SSE inline Leads Classify(__m128i bytes) {
  return {HasTop(bytes, 0xE0, 0xC0), HasTop(bytes, 0xF0, 0xE0), HasTop(bytes, 0xF0, 0xF0), HasTop(bytes, 0xC0, 0x80)};
}

// The unit of each position of eight (16-bit lanes) whose lead byte is at that position; the
// lanes of continuation positions hold no meaning.
XV_SSE inline __m128i DecodeLanes(const unsigned char* p, __m128i two, __m128i three) {
  __m128i b0 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  __m128i c1 = _mm_and_si128(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1))), _mm_set1_epi16(0x3F));
  __m128i c2 = _mm_and_si128(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2))), _mm_set1_epi16(0x3F));
  __m128i unitTwo = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, _mm_set1_epi16(0x1F)), 6), c1);
  __m128i unitThree = _mm_or_si128(_mm_slli_epi16(b0, 12), _mm_or_si128(_mm_slli_epi16(c1, 6), c2));
  __m128i unit = _mm_blendv_epi8(b0, unitTwo, _mm_cvtepi8_epi16(two));
  return _mm_blendv_epi8(unit, unitThree, _mm_cvtepi8_epi16(three));
}

// Four three-byte sequences gathered by kTripleGather to their units (32-bit lanes).
XV_SSE inline __m128i TripleUnits(__m128i lanes) {
  __m128i lead = _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F0000)), 4);
  __m128i first = _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F00)), 2);
  return _mm_or_si128(_mm_or_si128(lead, first), _mm_and_si128(lanes, _mm_set1_epi32(0x3F)));
}

XV_SSE Utf8Step DecodeSse(const unsigned char* from, size_t bytes, unsigned short* to, size_t room) {
  size_t read = 0, written = 0;
  int pending = 0;
  while (bytes - read >= kDecodeInput && room - written >= kDecodeRoom) {
    const unsigned char* p = from + read;
    __m128i block = Load(p);
    if (_mm_movemask_epi8(block) == 0 && pending == 0) {
      Store(to + written, _mm_cvtepu8_epi16(block));
      Store(to + written + 8, _mm_cvtepu8_epi16(_mm_srli_si128(block, 8)));
      read += 16;
      written += 16;
      continue;
    }
    Leads leads = Classify(block);
    if (pending == 0 && (_mm_movemask_epi8(leads.three) & 0xFFF) == (kTripleLeads & 0xFFF) &&
        (_mm_movemask_epi8(leads.continuation) & 0xFFF) == (kTripleContinuations & 0xFFF)) {
      __m128i units = TripleUnits(_mm_shuffle_epi8(block, Table(kTripleGather)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to + written), _mm_packus_epi32(units, units));
      read += 12;
      written += 4;
      continue;
    }
    __m128i expected = _mm_or_si128(_mm_slli_si128(_mm_or_si128(leads.two, leads.three), 1),
                                    _mm_slli_si128(leads.three, 2));
    expected = _mm_or_si128(expected, Table(kPendingMasks[pending]));
    // Positions 0-9: the eight decoded here and the continuations they may read.
    int wrong = (_mm_movemask_epi8(_mm_xor_si128(expected, leads.continuation)) & 0x3FF) |
                (_mm_movemask_epi8(leads.four) & 0xFF);
    if (wrong != 0) break;
    int starts = ~_mm_movemask_epi8(leads.continuation) & 0xFF;
    __m128i units = DecodeLanes(p, leads.two, leads.three);
    Store(to + written, _mm_shuffle_epi8(units, Table(kUnitTable.shuffle[starts])));
    written += kUnitTable.length[starts];
    pending = PendingAfter(_mm_movemask_epi8(leads.two), _mm_movemask_epi8(leads.three), 7);
    read += 8;
  }
  // The continuations of the last sequence decoded belong to it.
  return {read + size_t(pending), written};
}

// ---- AVX2 ------------------------------------------------------------------------------------

XV_AVX2 inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

XV_AVX2 inline __m256i TwoRows(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

XV_AVX2 inline void StoreHalves(unsigned char* low, unsigned char* high, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

// Eight units of any sizes, four in each half of 32-bit lanes; returns the bytes written (the
// stores reach 32 bytes past `to`).
XV_AVX2 inline size_t EncodeMixedEight(__m128i eight, unsigned char* to) {
  const __m256i units = _mm256_cvtepu16_epi32(eight);
  const __m256i twoPlus = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7F));
  const __m256i three = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7FF));
  const __m256i low6 = _mm256_set1_epi32(0x3F);
  const __m256i mark = _mm256_set1_epi32(0x80);
  __m256i lead = _mm256_blendv_epi8(units, _mm256_or_si256(_mm256_srli_epi32(units, 6), _mm256_set1_epi32(0xC0)), twoPlus);
  lead = _mm256_blendv_epi8(lead, _mm256_or_si256(_mm256_srli_epi32(units, 12), _mm256_set1_epi32(0xE0)), three);
  __m256i second = _mm256_or_si256(_mm256_and_si256(_mm256_blendv_epi8(units, _mm256_srli_epi32(units, 6), three), low6), mark);
  __m256i third = _mm256_or_si256(_mm256_and_si256(units, low6), mark);
  __m256i lanes = _mm256_or_si256(lead, _mm256_or_si256(_mm256_slli_epi32(second, 8), _mm256_slli_epi32(third, 16)));
  int twoMask = _mm256_movemask_ps(_mm256_castsi256_ps(twoPlus));
  int threeMask = _mm256_movemask_ps(_mm256_castsi256_ps(three));
  int low = (twoMask & 0xF) | (threeMask & 0xF) << 4;
  int high = (twoMask >> 4) | (threeMask >> 4) << 4;
  __m256i out = _mm256_shuffle_epi8(lanes, TwoRows(kTripleTable.shuffle[low], kTripleTable.shuffle[high]));
  size_t first = kTripleTable.length[low];
  StoreHalves(to, to + first, out);
  return first + kTripleTable.length[high];
}

// Sixteen units; returns the bytes written (stores reach 64 bytes past `to`).
XV_AVX2 size_t EncodeSixteen(__m256i units, unsigned char* to) {
  if (_mm256_testz_si256(units, _mm256_set1_epi16(static_cast<short>(0xFF80)))) {
    __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), packed);
    return 16;
  }
  if (_mm256_testz_si256(units, _mm256_set1_epi16(static_cast<short>(0xF800)))) {
    const __m256i isTwo = _mm256_cmpgt_epi16(units, _mm256_set1_epi16(0x7F));
    __m256i lead = _mm256_blendv_epi8(units, _mm256_or_si256(_mm256_srli_epi16(units, 6), _mm256_set1_epi16(0xC0)), isTwo);
    __m256i second = _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
    __m256i pairs = _mm256_or_si256(_mm256_and_si256(lead, _mm256_set1_epi16(0xFF)), _mm256_slli_epi16(second, 8));
    uint32_t masks = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(isTwo, isTwo)));
    int low = masks & 0xFF, high = (masks >> 16) & 0xFF;
    __m256i out = _mm256_shuffle_epi8(pairs, TwoRows(kPairTable.shuffle[low], kPairTable.shuffle[high]));
    size_t first = kPairTable.length[low];
    StoreHalves(to, to + first, out);
    return first + kPairTable.length[high];
  }
  const __m256i floor3 = _mm256_set1_epi16(0x800);
  if (_mm256_testc_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(units, floor3), units), _mm256_set1_epi8(-1))) {
    const __m256i low6 = _mm256_set1_epi16(0x3F);
    const __m256i mark = _mm256_set1_epi16(0x80);
    __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, 12), _mm256_set1_epi16(0xE0));
    __m256i second = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(units, 6), low6), mark);
    __m256i third = _mm256_or_si256(_mm256_and_si256(units, low6), mark);
    __m256i pair = _mm256_packus_epi16(lead, second);
    __m256i last = _mm256_packus_epi16(third, third);
    const TripleInterleave& t = kTripleInterleave;
    __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(pair, TwoRows(t.fromPair[0], t.fromPair[0])),
                                   _mm256_shuffle_epi8(last, TwoRows(t.fromLast[0], t.fromLast[0])));
    __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(pair, TwoRows(t.fromPair[1], t.fromPair[1])),
                                   _mm256_shuffle_epi8(last, TwoRows(t.fromLast[1], t.fromLast[1])));
    StoreHalves(to, to + 24, head);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_castsi256_si128(tail));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 40), _mm256_extracti128_si256(tail, 1));
    return 48;
  }
  size_t written = EncodeMixedEight(_mm256_castsi256_si128(units), to);
  return written + EncodeMixedEight(_mm256_extracti128_si256(units, 1), to + written);
}

constexpr size_t kEncodeRoomWide = 64;

XV_AVX2 Utf8Step EncodeAvx2(const unsigned short* from, size_t units, unsigned char* to, size_t room) {
  size_t read = 0, written = 0;
  while (units - read >= 16 + kEncodeFollowing && room - written >= kEncodeRoomWide) {
    written += EncodeSixteen(Load256(from + read), to + written);
    read += 16;
  }
  Utf8Step rest = EncodeSse(from + read, units - read, to + written, room - written);
  return {read + rest.read, written + rest.written};
}

XV_AVX2 inline __m256i HasTop256(__m256i bytes, int top, int value) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(top))),
                           _mm256_set1_epi8(static_cast<char>(value)));
}

// The 32 bytes moved up by `shift` positions across the two halves, zeros coming in.
template <int shift>
XV_AVX2 inline __m256i ShiftUp(__m256i v) {
  __m256i lowIntoHigh = _mm256_permute2x128_si256(v, v, 0x08);
  return _mm256_alignr_epi8(v, lowIntoHigh, 16 - shift);
}

XV_AVX2 inline __m256i Widen(const unsigned char* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

constexpr size_t kDecodeInputWide = 32 + kDecodeFollowing;
constexpr size_t kDecodeRoomWide = 32;

XV_AVX2 Utf8Step DecodeAvx2(const unsigned char* from, size_t bytes, unsigned short* to, size_t room) {
  size_t read = 0, written = 0;
  int pending = 0;
  while (bytes - read >= kDecodeInputWide && room - written >= kDecodeRoomWide) {
    const unsigned char* p = from + read;
    __m256i block = Load256(p);
    if (_mm256_movemask_epi8(block) == 0 && pending == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written), Widen(p));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written + 16), Widen(p + 16));
      read += 32;
      written += 32;
      continue;
    }
    __m256i two = HasTop256(block, 0xE0, 0xC0);
    __m256i three = HasTop256(block, 0xF0, 0xE0);
    __m256i continuation = HasTop256(block, 0xC0, 0x80);
    uint32_t threeMask = static_cast<uint32_t>(_mm256_movemask_epi8(three));
    uint32_t continuationMask = static_cast<uint32_t>(_mm256_movemask_epi8(continuation));
    if (pending == 0 && (threeMask & 0xFFFFFF) == kTripleLeads && (continuationMask & 0xFFFFFF) == kTripleContinuations) {
      // Eight three-byte sequences: the first four from bytes 0-11, the next from 12-23.
      __m256i halves = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_castsi256_si128(block)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
      __m256i lanes = _mm256_shuffle_epi8(halves, TwoRows(kTripleGather, kTripleGather));
      __m256i lead = _mm256_srli_epi32(_mm256_and_si256(lanes, _mm256_set1_epi32(0x0F0000)), 4);
      __m256i first = _mm256_srli_epi32(_mm256_and_si256(lanes, _mm256_set1_epi32(0x3F00)), 2);
      __m256i units = _mm256_or_si256(_mm256_or_si256(lead, first), _mm256_and_si256(lanes, _mm256_set1_epi32(0x3F)));
      __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(units, units), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + written), _mm256_castsi256_si128(packed));
      read += 24;
      written += 8;
      continue;
    }
    __m256i expected = _mm256_or_si256(ShiftUp<1>(_mm256_or_si256(two, three)), ShiftUp<2>(three));
    expected = _mm256_or_si256(expected, _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kPendingMasks[pending]))));
    // Positions 0-17: the sixteen decoded here and the continuations they may read.
    uint32_t wrong = (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_xor_si256(expected, continuation))) & 0x3FFFF) |
                     (static_cast<uint32_t>(_mm256_movemask_epi8(HasTop256(block, 0xF0, 0xF0))) & 0xFFFF);
    if (wrong != 0) break;
    uint32_t starts = ~continuationMask;
    int low = starts & 0xFF, high = (starts >> 8) & 0xFF;
    // Lanes: positions 0-15 as 16-bit values, with the two bytes after each.
    __m256i b0 = Widen(p);
    __m256i c1 = _mm256_and_si256(Widen(p + 1), _mm256_set1_epi16(0x3F));
    __m256i c2 = _mm256_and_si256(Widen(p + 2), _mm256_set1_epi16(0x3F));
    __m256i unitTwo = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6), c1);
    __m256i unitThree = _mm256_or_si256(_mm256_slli_epi16(b0, 12), _mm256_or_si256(_mm256_slli_epi16(c1, 6), c2));
    __m256i isTwo = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(two));
    __m256i isThree = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(three));
    __m256i units = _mm256_blendv_epi8(_mm256_blendv_epi8(b0, unitTwo, isTwo), unitThree, isThree);
    __m256i out = _mm256_shuffle_epi8(units, TwoRows(kUnitTable.shuffle[low], kUnitTable.shuffle[high]));
    size_t first = kUnitTable.length[low];
    StoreHalves(reinterpret_cast<unsigned char*>(to + written), reinterpret_cast<unsigned char*>(to + written + first), out);
    written += first + kUnitTable.length[high];
    pending = PendingAfter(_mm256_movemask_epi8(two), static_cast<int>(threeMask), 15);
    read += 16;
  }
  // The continuations of the last sequence decoded belong to it; narrower blocks go on from there.
  read += size_t(pending);
  Utf8Step rest = DecodeSse(from + read, bytes - read, to + written, room - written);
  return {read + rest.read, written + rest.written};
}

const Utf8Kernels kAvx2 = {"avx2", EncodeAvx2, DecodeAvx2};
const Utf8Kernels kSse41 = {"sse4.1", EncodeSse, DecodeSse};
const Utf8Kernels kScalar = {"scalar", nullptr, nullptr};

struct KernelList {
  Utf8Kernels sets[3];
  int count = 0;
};

KernelList Detect() {
  KernelList list;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) list.sets[list.count++] = kAvx2;
  if (__builtin_cpu_supports("sse4.1")) list.sets[list.count++] = kSse41;
  list.sets[list.count++] = kScalar;
  return list;
}

const KernelList& Available() {
  static const KernelList list = Detect();
  return list;
}

}  // namespace

const Utf8Kernels* Utf8KernelSets(int* count) {
  *count = Available().count;
  return Available().sets;
}

const Utf8Kernels& BestUtf8Kernels() { return Available().sets[0]; }

}  // namespace xv
