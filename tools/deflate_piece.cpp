// Pieces compressed by libdeflate (measured twice as fast per core as zlib at the same level and
// about the same size), whose block boundaries zlib's inflate finds: libdeflate always marks
// its last block final, and which block is last shows only by decoding.
#include "tools/deflate_piece.h"

#include <libdeflate.h>

#include <new>

namespace xvtool {

namespace {

constexpr int kLevel = 6;  // the default balance of size and speed
constexpr int kRawWindowBits = -15;
constexpr size_t kScratchBytes = 256u << 10;
// An empty stored block after its three header bits and the padding: length 0 and its complement.
constexpr uint8_t kEmptyStoredBlock[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr int kBitsLeftMask = 63;     // of inflate's data_type: bits taken but not yet used
constexpr int kInFinalBlock = 64;     // data_type: the block being decoded is the final one
constexpr int kAtBlockBoundary = 128;  // data_type: stopped just before a block header

}  // namespace

PieceDeflater::PieceDeflater() = default;

PieceDeflater::~PieceDeflater() {
  if (m_Compressor != nullptr) libdeflate_free_compressor(m_Compressor);
  if (m_ScannerReady) inflateEnd(&m_Scanner);
}

bool PieceDeflater::Ready() {
  if (m_Compressor == nullptr) m_Compressor = libdeflate_alloc_compressor(kLevel);
  if (!m_ScannerReady) m_ScannerReady = inflateInit2(&m_Scanner, kRawWindowBits) == Z_OK;
  return m_Compressor != nullptr && m_ScannerReady;
}

bool PieceDeflater::Deflate(const uint8_t* bytes, size_t count, bool final, std::vector<uint8_t>& out) {
  try {
    if (!Ready()) return false;
    m_Scratch.resize(kScratchBytes);
    out.resize(libdeflate_deflate_compress_bound(m_Compressor, count) + 1 + sizeof kEmptyStoredBlock);
    const size_t size = libdeflate_deflate_compress(m_Compressor, bytes, count, out.data(), out.size());
    if (size == 0) return false;
    if (final) {
      out.resize(size);
      return true;
    }
    return Unfinish(out, size);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PieceDeflater::Unfinish(std::vector<uint8_t>& out, size_t size) {
  if (inflateReset(&m_Scanner) != Z_OK) return false;
  m_Scanner.next_in = out.data();
  m_Scanner.avail_in = static_cast<uInt>(size);
  // Bit positions, counted from the first bit of the first byte, least significant bit first.
  uint64_t finalHeader = 0;  // the first block's header is at bit 0
  uint64_t end = 0;
  for (;;) {
    m_Scanner.next_out = m_Scratch.data();
    m_Scanner.avail_out = static_cast<uInt>(m_Scratch.size());
    const int result = inflate(&m_Scanner, Z_BLOCK);
    if (result != Z_OK && !(result == Z_BUF_ERROR && m_Scanner.avail_out == 0)) return false;
    if ((m_Scanner.data_type & kAtBlockBoundary) == 0) continue;
    const uint64_t at = static_cast<uint64_t>(m_Scanner.total_in) * 8 - (m_Scanner.data_type & kBitsLeftMask);
    if ((m_Scanner.data_type & kInFinalBlock) != 0) {
      end = at;
      break;
    }
    finalHeader = at;
  }
  if (size != (end + 7) / 8 || (out[finalHeader / 8] >> (finalHeader % 8) & 1) == 0) return false;
  out[finalHeader / 8] &= static_cast<uint8_t>(~(1u << (finalHeader % 8)));
  // Three zero bits of a stored block's header after the last block, then the padding to a byte.
  // The byte they start in is cleared also when the last block ends on a byte boundary: it lies
  // past the compressor's output, whose contents libdeflate does not promise.
  out[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
  out.resize((end + 3 + 7) / 8);
  out.insert(out.end(), kEmptyStoredBlock, kEmptyStoredBlock + sizeof kEmptyStoredBlock);
  return true;
}

uint32_t CombineAdler(uint32_t before, uint32_t piece, size_t count) {
  return static_cast<uint32_t>(adler32_combine(before, piece, static_cast<z_off_t>(count)));
}

uint32_t Adler32(const uint8_t* bytes, size_t count) { return libdeflate_adler32(1, bytes, count); }

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) { return libdeflate_crc32(crc, bytes, count); }

}  // namespace xvtool
