// One piece of a zlib stream compressed on its own, so that pieces compressed on different
// threads concatenate into one stream: a raw deflate stream whose last block is not marked final
// and which ends on a byte boundary; the stream's last piece keeps its final block.
#ifndef XVTOOL_DEFLATE_PIECE_H
#define XVTOOL_DEFLATE_PIECE_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace xvtool {

// The zlib stream's two header bytes for a 32 KiB window at the default level.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};

class PieceDeflater {
 public:
  PieceDeflater();
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // Compresses `count` bytes into `out` (replacing its contents). A piece that is not `final`
  // ends with an empty stored block, as a flush would end it. False when memory runs out.
  bool Deflate(const uint8_t* bytes, size_t count, bool final, std::vector<uint8_t>& out);

 private:
  bool Ready();
  // Clears the final mark of the compressed stream in `out` and ends it on a byte boundary.
  bool Unfinish(std::vector<uint8_t>& out, size_t size);

  libdeflate_compressor* m_Compressor = nullptr;
  z_stream m_Scanner = {};  // inflates a piece only to find where its blocks start and end
  bool m_ScannerReady = false;
  std::vector<uint8_t> m_Scratch;  // where the scanner's output goes, unread
};

// The Adler-32 of a stream whose part with sum `before` is followed by `count` bytes with sum
// `piece`.
uint32_t CombineAdler(uint32_t before, uint32_t piece, size_t count);
// The Adler-32 of `count` bytes, starting from 1 as a new stream does.
uint32_t Adler32(const uint8_t* bytes, size_t count);
// The CRC-32 of `count` bytes following bytes whose CRC-32 is `crc` (0 for none).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace xvtool

#endif
