// BMP headers: little-endian fields, bottom-up rows (a positive height), no compression.
#include "tools/bmp.h"

namespace xvtool {

namespace {

constexpr uint32_t kMaxDimension = 0x7FFFFFFF;  // widths and heights are signed 32-bit fields
constexpr uint32_t kPixelsPerMetre = 2835;      // 72 dots per inch

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

}  // namespace

bool BmpLayout::Init(uint32_t width, uint32_t height, uint32_t bpp) {
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return false;
  if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  if (rowBytes > UINT32_MAX) return false;
  m_Width = width;
  m_Height = height;
  m_Bpp = bpp;
  m_RowBytes = static_cast<uint32_t>(rowBytes);
  if (FileBytes() > UINT32_MAX) {
    *this = BmpLayout();
    return false;
  }
  return true;
}

std::vector<uint8_t> BmpLayout::Headers(const std::vector<BmpColor>& palette) const {
  std::vector<uint8_t> out;
  out.reserve(PixelOffset());
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(FileBytes()));
  Put32(out, 0);  // reserved
  Put32(out, PixelOffset());
  Put32(out, kBmpInfoHeaderBytes);
  Put32(out, m_Width);
  Put32(out, m_Height);  // positive: the first stored row is the bottom one
  Put16(out, 1);         // planes
  Put16(out, m_Bpp);
  Put32(out, 0);  // no compression
  Put32(out, static_cast<uint32_t>(PixelBytes()));
  Put32(out, kPixelsPerMetre);
  Put32(out, kPixelsPerMetre);
  Put32(out, PaletteEntries());
  Put32(out, 0);  // all colours important
  for (uint32_t i = 0; i < PaletteEntries(); ++i) {
    const BmpColor color = i < palette.size() ? palette[i] : BmpColor{0, 0, 0, 0};
    out.insert(out.end(), {color.blue, color.green, color.red, 0});
  }
  return out;
}

}  // namespace xvtool
