// The PNG writer: the rows' bytes form pieces of a fixed size (whole rows, or parts of one long
// row), which the pool's threads turn into PNG's byte order and compress each on its own; the
// caller's thread writes them in order as IDAT chunks of one zlib stream. The pieces depend on
// the picture alone, so the file is the same on any number of threads.
#include <algorithm>
#include <cstring>

#include "tools/commands.h"
#include "tools/deflate_piece.h"
#include "tools/image.h"
#include "tools/piece_pool.h"

namespace xvtool {

namespace {

// The stream's bytes one piece holds at most: large enough that a piece costs its compression
// about 1% in size against one stream, small enough to spread a small picture over all threads.
constexpr size_t kPieceBytes = 1u << 20;
constexpr uint32_t kSparePieces = 2;  // pieces beyond one per thread: being filled and written
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kFilterNone = 0;  // measured the smallest on these pictures at every depth
constexpr uint8_t kOpaque = 255;
constexpr uint32_t kChunkHeaderBytes = 8;  // length and type

enum ColorType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kRgba = 6 };

struct Bytes {
  const uint8_t* data;
  size_t size;
};

void PutBig32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

class PngWriter : public ImageWriter {
 public:
  PngWriter(const Picture& picture, DescriptorWriter& out, uint32_t threads)
      : m_Picture(picture), m_Out(out), m_Threads(threads),
        m_RowBytes((static_cast<size_t>(picture.width) * picture.bpp + 7) / 8),
        m_PixelBytes(picture.bpp >= 8 ? picture.bpp / 8 : 0) {
    const size_t streamRow = 1 + m_RowBytes;
    m_RowsPerPiece = streamRow <= kPieceBytes ? static_cast<uint32_t>(kPieceBytes / streamRow) : 0;
    // Parts of a long row hold whole pixels (whole bytes at 1 bit).
    m_PartBytes = m_PixelBytes == 0 ? kPieceBytes : kPieceBytes / m_PixelBytes * m_PixelBytes;
  }

  bool BottomUp() const override { return false; }
  uint32_t RowPitch() const override {
    return static_cast<uint32_t>((static_cast<uint64_t>(m_Picture.width) * m_Picture.bpp + 31) / 32 * 4);
  }
  uint64_t KnownSize() const override { return 0; }

  int32_t Begin() override {
    if (const int32_t code = m_Out.Write(kSignature, sizeof kSignature)) return code;
    uint8_t header[13] = {};
    PutBig32(header, m_Picture.width);
    PutBig32(header + 4, m_Picture.height);
    header[8] = m_Picture.bpp == 1 ? 1 : 8;
    header[9] = m_Picture.bpp == 1 ? kGrey : m_Picture.bpp == 8 ? kPalette : m_Picture.bpp == 24 ? kRgb : kRgba;
    // Compression, filter method and interlacing: 0, the only ones defined, and none.
    if (const int32_t code = WriteChunk("IHDR", {{header, sizeof header}})) return code;
    if (m_Picture.bpp == 8) {
      std::vector<uint8_t> palette;
      for (const BmpColor& color : m_Picture.palette) palette.insert(palette.end(), {color.red, color.green, color.blue});
      if (const int32_t code = WriteChunk("PLTE", {{palette.data(), palette.size()}})) return code;
    }
    m_Pool.reset(new PiecePool(m_Threads, m_Threads + kSparePieces,
                               [this](Piece& piece, PieceDeflater& deflater) { return Work(piece, deflater); }));
    return 0;
  }

  int32_t WriteRows(uint8_t* rows, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i, ++m_Row) {
      const uint8_t* row = rows + static_cast<size_t>(i) * RowPitch();
      const int32_t code = m_RowsPerPiece > 0 ? AddRow(row) : AddRowInParts(row);
      if (code != 0) return code;
    }
    return m_Pool->TakeBack(m_Take, false);
  }

  int32_t Finish() override {
    if (const int32_t code = m_Pool->TakeBack(m_Take, true)) return code;
    return WriteChunk("IEND", {});
  }

 private:
  // Puts the row into the piece being filled, submitting the piece once it is full.
  int32_t AddRow(const uint8_t* row) {
    if (m_Filling == nullptr) {
      int32_t code = 0;
      if ((m_Filling = m_Pool->Acquire(m_Take, code)) == nullptr) return code;
      m_Filling->index = m_Pieces++;
      m_Filling->row = m_Row;
      m_Filling->rows = std::min(m_RowsPerPiece, m_Picture.height - m_Row);
      m_Filling->input.resize(m_Filling->rows * m_RowBytes);
    }
    std::memcpy(m_Filling->input.data() + (m_Row - m_Filling->row) * m_RowBytes, row, m_RowBytes);
    if (m_Row + 1 < m_Filling->row + m_Filling->rows) return 0;
    m_Filling->final = m_Row + 1 == m_Picture.height;
    m_Pool->Submit(m_Filling);
    m_Filling = nullptr;
    return 0;
  }

  // A row too long for one piece goes in parts, each a piece of its own.
  int32_t AddRowInParts(const uint8_t* row) {
    uint32_t segment = 0;
    for (size_t at = 0; at < m_RowBytes; at += m_PartBytes, ++segment) {
      int32_t code = 0;
      Piece* piece = m_Pool->Acquire(m_Take, code);
      if (piece == nullptr) return code;
      piece->index = m_Pieces++;
      piece->row = m_Row;
      piece->rows = 0;
      piece->segment = segment;
      piece->input.assign(row + at, row + std::min(m_RowBytes, at + m_PartBytes));
      piece->final = m_Row + 1 == m_Picture.height && at + m_PartBytes >= m_RowBytes;
      m_Pool->Submit(piece);
    }
    return 0;
  }

  // On a pool thread: the piece's bytes in PNG's order, each row after its filter byte; their
  // sum; the compressed piece.
  int32_t Work(Piece& piece, PieceDeflater& deflater) const {
    try {
      const size_t rows = piece.rows > 0 ? piece.rows : 1;
      const bool startsRow = piece.rows > 0 || piece.segment == 0;
      const size_t bytes = piece.rows > 0 ? m_RowBytes : piece.input.size();
      piece.stream.resize(rows * (bytes + (startsRow ? 1 : 0)));
      uint8_t* to = piece.stream.data();
      for (size_t i = 0; i < rows; ++i) {
        if (startsRow) *to++ = kFilterNone;
        to = Convert(piece.input.data() + i * bytes, bytes, to);
      }
    } catch (const std::bad_alloc&) {
      return kToolPngFailed;
    }
    piece.adler = Adler32(piece.stream.data(), piece.stream.size());
    return deflater.Deflate(piece.stream.data(), piece.stream.size(), piece.final, piece.output) ? 0 : kToolPngFailed;
  }

  // Frame-buffer pixels (blue, green, red and, at 32 bits, a zero byte) as PNG's (red, green,
  // blue and opaque alpha); palette indices and 1-bit rows as they are.
  uint8_t* Convert(const uint8_t* from, size_t bytes, uint8_t* to) const {
    if (m_PixelBytes < 3) return static_cast<uint8_t*>(std::memcpy(to, from, bytes)) + bytes;
    for (const uint8_t* end = from + bytes; from < end; from += m_PixelBytes) {
      *to++ = from[2];
      *to++ = from[1];
      *to++ = from[0];
      if (m_PixelBytes == 4) *to++ = kOpaque;
    }
    return to;
  }

  // On the caller's thread, in order: the piece as an IDAT chunk, the stream's header before the
  // first and its checksum after the last.
  int32_t TakePiece(Piece& piece) {
    m_Adler = piece.index == 0 ? piece.adler : CombineAdler(m_Adler, piece.adler, piece.stream.size());
    uint8_t trailer[4];
    PutBig32(trailer, m_Adler);
    return WriteChunk("IDAT", {{kZlibHeader, piece.index == 0 ? sizeof kZlibHeader : 0},
                               {piece.output.data(), piece.output.size()},
                               {trailer, piece.final ? sizeof trailer : 0}});
  }

  int32_t WriteChunk(const char* type, std::initializer_list<Bytes> parts) {
    uint8_t head[kChunkHeaderBytes];
    size_t length = 0;
    for (const Bytes& part : parts) length += part.size;
    PutBig32(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = Crc32(0, head + 4, 4);
    if (const int32_t code = m_Out.Write(head, sizeof head)) return code;
    for (const Bytes& part : parts) {
      if (part.size == 0) continue;
      crc = Crc32(crc, part.data, part.size);
      if (const int32_t code = m_Out.Write(part.data, part.size)) return code;
    }
    uint8_t tail[4];
    PutBig32(tail, crc);
    return m_Out.Write(tail, sizeof tail);
  }

  Picture m_Picture;
  DescriptorWriter& m_Out;
  const uint32_t m_Threads;
  const size_t m_RowBytes;    // of a row's pixels, without the frame buffer's padding
  const size_t m_PixelBytes;  // 0 at 1 bit
  uint32_t m_RowsPerPiece = 0;  // 0 when a row is too long for one piece
  size_t m_PartBytes = 0;       // of a part of such a row
  std::unique_ptr<PiecePool> m_Pool;
  const PiecePool::Take m_Take = [this](Piece& piece) { return TakePiece(piece); };
  Piece* m_Filling = nullptr;
  uint32_t m_Row = 0;  // the next row to come
  uint64_t m_Pieces = 0;
  uint32_t m_Adler = 1;
};

}  // namespace

std::unique_ptr<ImageWriter> NewPngWriter(const Picture& picture, DescriptorWriter& out, uint32_t threads) {
  return std::unique_ptr<ImageWriter>(new PngWriter(picture, out, threads));
}

}  // namespace xvtool
