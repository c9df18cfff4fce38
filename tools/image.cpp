// Format names and extensions, and the BMP writer over BmpLayout.
#include "tools/image.h"

#include <strings.h>

namespace xvtool {

namespace {

// Matches format names and file extensions against one small table, and turns a picture into a BMP
// byte stream. The writer builds its headers when constructed, so a caller runs Begin, then
// WriteRows from the bottom band up, then Finish, and every byte goes in order to the shared
// DescriptorWriter.
struct KnownFormat {
  const char* name;
  ImageFormat format;
};

constexpr KnownFormat kFormats[] = {{"bmp", ImageFormat::kBmp}, {"png", ImageFormat::kPng}};

class BmpWriter : public ImageWriter {
 public:
  BmpWriter(const BmpLayout& layout, const std::vector<BmpColor>& palette, DescriptorWriter& out)
      : m_Layout(layout), m_Headers(layout.Headers(palette)), m_Out(out) {}

  bool BottomUp() const override { return true; }
  uint32_t RowPitch() const override { return m_Layout.RowBytes(); }
  int32_t Begin() override { return m_Out.Write(m_Headers.data(), m_Headers.size()); }
  // The rows are already the file's: padded with zeros that no lock writes over.
  int32_t WriteRows(uint8_t* rows, uint32_t count) override {
    // Widening before the multiplication keeps a large band's byte count from wrapping at 32 bits.
    return m_Out.Write(rows, static_cast<uint64_t>(count) * m_Layout.RowBytes());
  }
  int32_t Finish() override { return 0; }
  uint64_t KnownSize() const override { return m_Layout.FileBytes(); }

 private:
  BmpLayout m_Layout;
  std::vector<uint8_t> m_Headers;
  DescriptorWriter& m_Out;
};

}  // namespace

bool ParseFormat(const std::string& name, ImageFormat& format) {
  // `format` is left as it was when no name matches.
  for (const KnownFormat& known : kFormats) {
    if (strcasecmp(name.c_str(), known.name) == 0) {
      format = known.format;
      return true;
    }
  }
  return false;
}

bool FormatOfName(const std::string& path, ImageFormat& format) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  // A leading dot starts a hidden name, not an extension: ".png" is refused, while "a.b.PNG" gives
  // "PNG" and matches.
  return dot != std::string::npos && dot > 0 && ParseFormat(base.substr(dot + 1), format);
}

const char* FormatName(ImageFormat format) { return format == ImageFormat::kPng ? "PNG" : "BMP"; }

// The writer keeps a reference to `out`, which must outlive it.
std::unique_ptr<ImageWriter> NewBmpWriter(const Picture& picture, DescriptorWriter& out) {
  BmpLayout layout;
  if (!layout.Init(picture.width, picture.height, picture.bpp)) return nullptr;
  return std::unique_ptr<ImageWriter>(new BmpWriter(layout, picture.palette, out));
}

}  // namespace xvtool
