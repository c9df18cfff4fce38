// UTF-8 kernels for arm64 with NEON (part of every arm64 processor). Encoding: blocks of eight
// units that are all ASCII, all one or two bytes or all three bytes take a fixed path (the three-
// byte one an interleaving store), any other mix goes four units at a time; every unit, surrogates
// included, has its own one- to three-byte sequence. Decoding: sixteen ASCII bytes at a time, eight
// two- or three-byte sequences in a row with de-interleaving loads, and blocks whose lead and
// continuation bytes tile exactly (where the converter's lead-byte rule and ordinary UTF-8 agree)
// eight positions at a time; anything else (a byte F0-FF, a stray continuation, a missing one) is
// left to the scalar loop.
#include <arm_neon.h>

#include "text/simd/utf8_blocks.h"
#include "text/utf8_kernels.h"

namespace xv {
namespace {

// The bit of each lane's position, for masks of lanes that are all ones or all zeros.
const uint8x8_t kLaneBits = {1, 2, 4, 8, 16, 32, 64, 128};
const uint32x4_t kQuarterBits = {1, 2, 4, 8};

inline int Mask8(uint8x8_t lanes) { return vaddv_u8(vand_u8(lanes, kLaneBits)); }

inline int Mask16(uint8x16_t lanes) { return Mask8(vget_low_u8(lanes)) | Mask8(vget_high_u8(lanes)) << 8; }

inline int Mask4(uint32x4_t lanes) { return static_cast<int>(vaddvq_u32(vandq_u32(lanes, kQuarterBits))); }

inline uint8x16_t Gather(uint8x16_t bytes, const uint8_t* row) { return vqtbl1q_u8(bytes, vld1q_u8(row)); }

// ---- Encoding --------------------------------------------------------------------------------

// Four units of any size (32-bit lanes) to their sequences; returns the bytes written (the store
// covers 16).
inline size_t EncodeFour(uint32x4_t units, unsigned char* to) {
  const uint32x4_t twoPlus = vcgtq_u32(units, vdupq_n_u32(0x7F));
  const uint32x4_t three = vcgtq_u32(units, vdupq_n_u32(0x7FF));
  const uint32x4_t low6 = vdupq_n_u32(0x3F);
  const uint32x4_t mark = vdupq_n_u32(0x80);
  uint32x4_t lead = vbslq_u32(twoPlus, vorrq_u32(vshrq_n_u32(units, 6), vdupq_n_u32(0xC0)), units);
  lead = vbslq_u32(three, vorrq_u32(vshrq_n_u32(units, 12), vdupq_n_u32(0xE0)), lead);
  uint32x4_t second = vorrq_u32(vandq_u32(vbslq_u32(three, vshrq_n_u32(units, 6), units), low6), mark);
  uint32x4_t third = vorrq_u32(vandq_u32(units, low6), mark);
  uint32x4_t lanes = vorrq_u32(lead, vorrq_u32(vshlq_n_u32(second, 8), vshlq_n_u32(third, 16)));
  int mask = Mask4(twoPlus) | Mask4(three) << 4;
  vst1q_u8(to, Gather(vreinterpretq_u8_u32(lanes), kTripleTable.shuffle[mask]));
  return kTripleTable.length[mask];
}

// Eight units of one or two bytes each (none above 0x7FF); returns the bytes written (the store
// covers 16).
inline size_t EncodePairs(uint16x8_t units, unsigned char* to) {
  const uint16x8_t isTwo = vcgtq_u16(units, vdupq_n_u16(0x7F));
  uint16x8_t lead = vbslq_u16(isTwo, vorrq_u16(vshrq_n_u16(units, 6), vdupq_n_u16(0xC0)), units);
  uint16x8_t second = vorrq_u16(vandq_u16(units, vdupq_n_u16(0x3F)), vdupq_n_u16(0x80));
  uint16x8_t pairs = vorrq_u16(vandq_u16(lead, vdupq_n_u16(0xFF)), vshlq_n_u16(second, 8));
  int mask = Mask8(vmovn_u16(isTwo));
  vst1q_u8(to, Gather(vreinterpretq_u8_u16(pairs), kPairTable.shuffle[mask]));
  return kPairTable.length[mask];
}

// Eight units of three bytes each: 24 bytes, interleaved by the store itself.
inline void EncodeTriples(uint16x8_t units, unsigned char* to) {
  const uint16x8_t low6 = vdupq_n_u16(0x3F);
  const uint16x8_t mark = vdupq_n_u16(0x80);
  uint8x8x3_t bytes;
  bytes.val[0] = vmovn_u16(vorrq_u16(vshrq_n_u16(units, 12), vdupq_n_u16(0xE0)));
  bytes.val[1] = vmovn_u16(vorrq_u16(vandq_u16(vshrq_n_u16(units, 6), low6), mark));
  bytes.val[2] = vmovn_u16(vorrq_u16(vandq_u16(units, low6), mark));
  vst3_u8(to, bytes);
}

// Eight units of any sizes; returns the bytes written (stores reach 32 bytes past `to`).
inline size_t EncodeEight(uint16x8_t units, unsigned char* to) {
  uint16_t largest = vmaxvq_u16(units);
  if (largest < 0x80) {
    vst1_u8(to, vmovn_u16(units));
    return 8;
  }
  if (largest < 0x800) return EncodePairs(units, to);
  if (vminvq_u16(units) >= 0x800) {
    EncodeTriples(units, to);
    return 24;
  }
  size_t written = EncodeFour(vmovl_u16(vget_low_u16(units)), to);
  return written + EncodeFour(vmovl_u16(vget_high_u16(units)), to + written);
}

Utf8Step EncodeNeon(const unsigned short* from, size_t units, unsigned char* to, size_t room) {
  size_t read = 0, written = 0;
  while (units - read >= 8 + kEncodeFollowing && room - written >= kEncodeRoom) {
    written += EncodeEight(vld1q_u16(from + read), to + written);
    read += 8;
  }
  return {read, written};
}

// ---- Decoding --------------------------------------------------------------------------------

inline uint8x16_t HasTop(uint8x16_t bytes, uint8_t top, uint8_t value) {
  return vceqq_u8(vandq_u8(bytes, vdupq_n_u8(top)), vdupq_n_u8(value));
}

inline uint8x8_t HasTop8(uint8x8_t bytes, uint8_t top, uint8_t value) {
  return vceq_u8(vand_u8(bytes, vdup_n_u8(top)), vdup_n_u8(value));
}

// Whether every lane is all ones.
inline bool All(uint8x8_t lanes) { return vminv_u8(lanes) == 0xFF; }

// The 16-bit lane masks of the first eight byte lanes.
inline uint16x8_t Widen(uint8x16_t lanes) {
  return vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_low_u8(lanes))));
}

// Eight three-byte sequences from the 24 bytes at p into `to`; false (nothing stored) unless the
// bytes are exactly that.
inline bool DecodeTriples(const unsigned char* p, unsigned short* to) {
  uint8x8x3_t bytes = vld3_u8(p);
  if (!All(HasTop8(bytes.val[0], 0xF0, 0xE0)) || !All(HasTop8(bytes.val[1], 0xC0, 0x80)) ||
      !All(HasTop8(bytes.val[2], 0xC0, 0x80))) {
    return false;
  }
  uint16x8_t lead = vshlq_n_u16(vmovl_u8(vand_u8(bytes.val[0], vdup_n_u8(0x0F))), 12);
  uint16x8_t first = vshlq_n_u16(vmovl_u8(vand_u8(bytes.val[1], vdup_n_u8(0x3F))), 6);
  uint16x8_t last = vmovl_u8(vand_u8(bytes.val[2], vdup_n_u8(0x3F)));
  vst1q_u16(to, vorrq_u16(lead, vorrq_u16(first, last)));
  return true;
}

// Eight two-byte sequences from the 16 bytes at p into `to`; false (nothing stored) unless the
// bytes are exactly that.
inline bool DecodePairs(const unsigned char* p, unsigned short* to) {
  uint8x8x2_t bytes = vld2_u8(p);
  if (!All(HasTop8(bytes.val[0], 0xE0, 0xC0)) || !All(HasTop8(bytes.val[1], 0xC0, 0x80))) return false;
  uint16x8_t lead = vshlq_n_u16(vmovl_u8(vand_u8(bytes.val[0], vdup_n_u8(0x1F))), 6);
  vst1q_u16(to, vorrq_u16(lead, vmovl_u8(vand_u8(bytes.val[1], vdup_n_u8(0x3F)))));
  return true;
}

// The unit of each of the eight positions at p (16-bit lanes) whose lead byte is at that position;
// the lanes of continuation positions hold no meaning.
inline uint16x8_t DecodeLanes(const unsigned char* p, uint8x16_t two, uint8x16_t three) {
  uint16x8_t b0 = vmovl_u8(vld1_u8(p));
  uint16x8_t c1 = vandq_u16(vmovl_u8(vld1_u8(p + 1)), vdupq_n_u16(0x3F));
  uint16x8_t c2 = vandq_u16(vmovl_u8(vld1_u8(p + 2)), vdupq_n_u16(0x3F));
  uint16x8_t unitTwo = vorrq_u16(vshlq_n_u16(vandq_u16(b0, vdupq_n_u16(0x1F)), 6), c1);
  uint16x8_t unitThree = vorrq_u16(vshlq_n_u16(b0, 12), vorrq_u16(vshlq_n_u16(c1, 6), c2));
  return vbslq_u16(Widen(three), unitThree, vbslq_u16(Widen(two), unitTwo, b0));
}

constexpr size_t kTripleRun = 24;  // bytes of eight three-byte sequences
constexpr size_t kPairRun = 16;    // bytes of eight two-byte sequences

Utf8Step DecodeNeon(const unsigned char* from, size_t bytes, unsigned short* to, size_t room) {
  size_t read = 0, written = 0;
  int pending = 0;
  const uint8x16_t zero = vdupq_n_u8(0);
  while (bytes - read >= kDecodeInput && room - written >= kDecodeRoom) {
    const unsigned char* p = from + read;
    uint8x16_t block = vld1q_u8(p);
    if (pending == 0) {
      if (vmaxvq_u8(block) < 0x80) {
        vst1q_u16(to + written, vmovl_u8(vget_low_u8(block)));
        vst1q_u16(to + written + 8, vmovl_u8(vget_high_u8(block)));
        read += 16;
        written += 16;
        continue;
      }
      if (DecodeTriples(p, to + written)) {
        read += kTripleRun;
        written += 8;
        continue;
      }
      if (DecodePairs(p, to + written)) {
        read += kPairRun;
        written += 8;
        continue;
      }
    }
    uint8x16_t two = HasTop(block, 0xE0, 0xC0);
    uint8x16_t three = HasTop(block, 0xF0, 0xE0);
    uint8x16_t continuation = HasTop(block, 0xC0, 0x80);
    // The continuations each position expects from the sequences begun one or two before it.
    uint8x16_t expected = vorrq_u8(vextq_u8(zero, vorrq_u8(two, three), 15), vextq_u8(zero, three, 14));
    expected = vorrq_u8(expected, vld1q_u8(kPendingMasks[pending]));
    // Positions 0-9: the eight decoded here and the continuations they may read.
    int wrong = (Mask16(veorq_u8(expected, continuation)) & 0x3FF) | (Mask16(HasTop(block, 0xF0, 0xF0)) & 0xFF);
    if (wrong != 0) break;
    int starts = ~Mask16(continuation) & 0xFF;
    uint16x8_t units = DecodeLanes(p, two, three);
    vst1q_u8(reinterpret_cast<unsigned char*>(to + written),
             Gather(vreinterpretq_u8_u16(units), kUnitTable.shuffle[starts]));
    written += kUnitTable.length[starts];
    pending = PendingAfter(Mask16(two), Mask16(three), 7);
    read += 8;
  }
  // The continuations of the last sequence decoded belong to it.
  return {read + size_t(pending), written};
}

const Utf8Kernels kNeon = {"neon", EncodeNeon, DecodeNeon};
const Utf8Kernels kScalar = {"scalar", nullptr, nullptr};
const Utf8Kernels kSets[] = {kNeon, kScalar};

}  // namespace

const Utf8Kernels* Utf8KernelSets(int* count) {
  *count = 2;
  return kSets;
}

const Utf8Kernels& BestUtf8Kernels() { return kSets[0]; }

}  // namespace xv
