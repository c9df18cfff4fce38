// The PNG writer over libpng: one row at a time into the compressor, whose output goes straight
// to the descriptor. libpng reports failures by longjmp, so every call into it sits in a function
// that sets the jump point and holds no object with a destructor.
#include <png.h>

#include <csetjmp>

#include "commands.h"
#include "image.h"

namespace xvtool {

namespace {

constexpr int kCompressionLevel = 6;  // zlib's default balance of size and speed

class PngWriter : public ImageWriter {
 public:
  PngWriter(const Picture& picture, DescriptorWriter& out) : m_Picture(picture), m_Out(out) {}
  ~PngWriter() override {
    if (m_Png != nullptr) png_destroy_write_struct(&m_Png, &m_Info);
  }

  bool BottomUp() const override { return false; }
  uint32_t RowPitch() const override {
    return static_cast<uint32_t>((static_cast<uint64_t>(m_Picture.width) * m_Picture.bpp + 31) / 32 * 4);
  }
  uint64_t KnownSize() const override { return 0; }

  int32_t Begin() override {
    m_Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
    if (m_Png == nullptr) return kToolPngFailed;
    m_Info = png_create_info_struct(m_Png);
    if (m_Info == nullptr) return kToolPngFailed;
    png_color palette[256];
    const int paletteSize = static_cast<int>(m_Picture.palette.size() < 256 ? m_Picture.palette.size() : 256);
    for (int i = 0; i < paletteSize; ++i) {
      palette[i] = png_color{m_Picture.palette[i].red, m_Picture.palette[i].green, m_Picture.palette[i].blue};
    }
    return Guarded([&] {
      png_set_write_fn(m_Png, this, OnWrite, OnFlush);
      // Large pictures are the point of the tool: lift libpng's default limit of a million pixels a side.
      png_set_user_limits(m_Png, 0x7FFFFFFF, 0x7FFFFFFF);
      png_set_compression_level(m_Png, kCompressionLevel);
      int colorType = PNG_COLOR_TYPE_GRAY;
      if (m_Picture.bpp == 8) colorType = PNG_COLOR_TYPE_PALETTE;
      if (m_Picture.bpp == 24) colorType = PNG_COLOR_TYPE_RGB;
      if (m_Picture.bpp == 32) colorType = PNG_COLOR_TYPE_RGB_ALPHA;
      png_set_IHDR(m_Png, m_Info, m_Picture.width, m_Picture.height, m_Picture.bpp == 1 ? 1 : 8, colorType,
                   PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      if (m_Picture.bpp == 8) png_set_PLTE(m_Png, m_Info, palette, paletteSize);
      png_write_info(m_Png, m_Info);
      // The frame buffer holds blue, green, red (and a zero byte, which PNG reads as alpha: 0 is
      // opaque once inverted).
      if (m_Picture.bpp >= 24) png_set_bgr(m_Png);
      if (m_Picture.bpp == 32) png_set_invert_alpha(m_Png);
    });
  }

  int32_t WriteRows(uint8_t* rows, uint32_t count) override {
    const uint32_t pitch = RowPitch();
    return Guarded([&] {
      for (uint32_t i = 0; i < count; ++i) png_write_row(m_Png, rows + static_cast<uint64_t>(i) * pitch);
    });
  }

  int32_t Finish() override {
    return Guarded([&] { png_write_end(m_Png, m_Info); });
  }

 private:
  // Runs `calls` into libpng; a failure there comes back here by longjmp. `calls` must hold no
  // object with a destructor.
  template <typename Calls>
  int32_t Guarded(const Calls& calls) {
    if (setjmp(png_jmpbuf(m_Png)) != 0) return m_WriteError != 0 ? m_WriteError : kToolPngFailed;
    calls();
    return 0;
  }

  static void OnWrite(png_structp png, png_bytep data, size_t length) {
    PngWriter* self = static_cast<PngWriter*>(png_get_io_ptr(png));
    self->m_WriteError = self->m_Out.Write(data, length);
    if (self->m_WriteError != 0) png_error(png, "write failed");
  }
  static void OnFlush(png_structp) {}
  static void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void OnWarning(png_structp, png_const_charp) {}

  Picture m_Picture;
  DescriptorWriter& m_Out;
  png_structp m_Png = nullptr;
  png_infop m_Info = nullptr;
  int32_t m_WriteError = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> NewPngWriter(const Picture& picture, DescriptorWriter& out) {
  return std::unique_ptr<ImageWriter>(new PngWriter(picture, out));
}

}  // namespace xvtool
