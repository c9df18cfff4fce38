// The picture files xvtool writes, BMP and PNG, behind one writer that takes the rows band by band
// in the order its format stores them, so that no format needs the whole picture in memory.
#ifndef XVTOOL_IMAGE_H
#define XVTOOL_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/bmp.h"
#include "tools/files.h"

namespace xvtool {

enum class ImageFormat { kBmp, kPng };

// "bmp" or "png", in any case; false for anything else.
bool ParseFormat(const std::string& name, ImageFormat& format);
// The format a file name's extension (.bmp, .png, in any case) names; false for another one.
bool FormatOfName(const std::string& path, ImageFormat& format);
const char* FormatName(ImageFormat format);

// The picture as the writers see it: size, depth (1, 8, 24 or 32) and the palette of 1 and 8 bits.
struct Picture {
  uint32_t width;
  uint32_t height;
  uint32_t bpp;
  std::vector<BmpColor> palette;
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // True when the rows are to come bottom row first.
  virtual bool BottomUp() const = 0;
  // Bytes between the starts of two rows in the buffers given to WriteRows; a row's pixels are
  // laid out as in the frame buffer, and the writer may change them in place.
  virtual uint32_t RowPitch() const = 0;
  // Writes the headers.
  virtual int32_t Begin() = 0;
  // Writes the next `count` rows (in the writer's order) from `rows`, RowPitch() apart.
  virtual int32_t WriteRows(uint8_t* rows, uint32_t count) = 0;
  // Writes what ends the file.
  virtual int32_t Finish() = 0;
  // The file's size when that is known in advance (BMP), else 0.
  virtual uint64_t KnownSize() const = 0;
};

// A BMP file: headers, palette, rows bottom-up padded to 4 bytes. Null when the picture is too
// large for a BMP file (4 GiB).
std::unique_ptr<ImageWriter> NewBmpWriter(const Picture& picture, DescriptorWriter& out);
// A PNG file: 1 bit as grey, 8 bits with a palette, 24 bits as RGB, 32 bits as opaque RGBA;
// compressed as the rows come, in pieces on `threads` threads (the same file on any number).
std::unique_ptr<ImageWriter> NewPngWriter(const Picture& picture, DescriptorWriter& out, uint32_t threads);

}  // namespace xvtool

#endif
