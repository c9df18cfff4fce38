// The picture `xvtool raster` draws: the Mandelbrot set with smooth colouring, one row at a time.
#ifndef XVTOOL_MANDELBROT_H
#define XVTOOL_MANDELBROT_H

#include <cstdint>
#include <vector>

#include "tools/bmp.h"

namespace xvtool {

// The part of the complex plane shown: its centre and the width the picture spans.
struct View {
  double centerX;
  double centerY;
  double width;
};

constexpr View kDefaultView = {-0.75, 0.0, 3.5};

class Mandelbrot {
 public:
  Mandelbrot(uint32_t width, uint32_t height, uint32_t bpp, const View& view);

  // Fills one row (0 is the top) in frame-buffer layout: the first pixel in the most
  // significant bits; 24 bits as blue, green, red; 32 bits as blue, green, red, 0; 8 bits as
  // indices into Palette(); 1 bit dithered, 1 white and 0 black. Writes (width * bpp + 7) / 8
  // bytes.
  void RenderRow(uint32_t y, uint8_t* row) const { RenderSpan(y, 0, m_Width, row); }
  // The same for the pixels [x0, x1) of the row only (x0 a multiple of 8 at 1 bit, so that the
  // span's bytes are its own); `row` is the row's start.
  void RenderSpan(uint32_t y, uint32_t x0, uint32_t x1, uint8_t* row) const;

  // The mean number of iterations per pixel, from a coarse grid over the view: the cost of
  // rendering, for weighing it against the other work of a job.
  double MeanIterations() const;

  // The palette that 1 and 8 bits per pixel index; empty for the other depths.
  const std::vector<BmpColor>& Palette() const { return m_Palette; }

 private:
  // Smooth escape count of c = (x, y), or a negative value inside the set; adds the iterations
  // made to `*iterations` when that is given.
  double Escape(double x, double y, uint64_t* iterations = nullptr) const;

  uint32_t m_Width;
  uint32_t m_Height;
  uint32_t m_Bpp;
  double m_Left;
  double m_Top;
  double m_Scale;  // plane units per pixel
  uint32_t m_MaxIterations;
  std::vector<BmpColor> m_Palette;
};

}  // namespace xvtool

#endif
