// The BMP file layout xvtool writes: a file header, a 40-byte information header, a palette for
// 1 and 8 bits per pixel, then the rows bottom-up, each padded to a multiple of 4 bytes.
#ifndef XVTOOL_BMP_H
#define XVTOOL_BMP_H

#include <cstdint>
#include <vector>

namespace xvtool {

constexpr uint32_t kBmpFileHeaderBytes = 14;
constexpr uint32_t kBmpInfoHeaderBytes = 40;

// One palette entry in file order: blue, green, red, reserved.
struct BmpColor {
  uint8_t blue, green, red, reserved;
};

class BmpLayout {
 public:
  // False when the picture cannot be stored as a BMP file: a zero or too large dimension, a
  // depth other than 1, 8, 24 or 32, or a file of 4 GiB or more.
  bool Init(uint32_t width, uint32_t height, uint32_t bpp);

  uint32_t Width() const { return m_Width; }
  uint32_t Height() const { return m_Height; }
  uint32_t Bpp() const { return m_Bpp; }
  // Bytes of one stored row, a multiple of 4.
  uint32_t RowBytes() const { return m_RowBytes; }
  uint32_t PaletteEntries() const { return m_Bpp <= 8 ? 1u << m_Bpp : 0u; }
  // Bytes before the first stored row: both headers and the palette.
  uint32_t PixelOffset() const { return kBmpFileHeaderBytes + kBmpInfoHeaderBytes + PaletteEntries() * 4; }
  uint64_t PixelBytes() const { return static_cast<uint64_t>(m_RowBytes) * m_Height; }
  uint64_t FileBytes() const { return PixelOffset() + PixelBytes(); }

  // Both headers followed by `palette` (PaletteEntries() entries; may be empty otherwise).
  std::vector<uint8_t> Headers(const std::vector<BmpColor>& palette) const;

 private:
  uint32_t m_Width = 0;
  uint32_t m_Height = 0;
  uint32_t m_Bpp = 0;
  uint32_t m_RowBytes = 0;
};

}  // namespace xvtool

#endif
