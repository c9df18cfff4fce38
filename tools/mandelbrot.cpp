// Escape-time rendering with a continuous iteration count laid over a cyclic colour gradient.
#include "tools/mandelbrot.h"

#include <algorithm>
#include <cmath>

namespace xvtool {

namespace {

constexpr double kEscapeRadiusSquared = 256.0;  // large, so that the smooth count is smooth
constexpr double kGradientPeriod = 48.0;        // escape counts per turn of the colour cycle

// Control points of the colour cycle: deep blue, white, gold, dark brown, back to blue.
struct Stop {
  double at;
  double red, green, blue;
};
constexpr Stop kStops[] = {
    {0.0, 0, 7, 100},  {0.16, 32, 107, 203}, {0.42, 237, 255, 255},
    {0.64, 255, 170, 0}, {0.86, 0, 2, 0},      {1.0, 0, 7, 100},
};

BmpColor Gradient(double t) {
  t -= std::floor(t);
  size_t i = 1;
  while (kStops[i].at < t) ++i;
  const Stop& a = kStops[i - 1];
  const Stop& b = kStops[i];
  const double f = (t - a.at) / (b.at - a.at);
  auto mix = [f](double from, double to) { return static_cast<uint8_t>(std::lround(from + (to - from) * f)); };
  return BmpColor{mix(a.blue, b.blue), mix(a.green, b.green), mix(a.red, b.red), 0};
}

// Ordered dithering thresholds for 1 bit per pixel, 0 to 63.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

constexpr uint32_t kPaletteColors = 255;  // index 0 is the set itself, black

}  // namespace

Mandelbrot::Mandelbrot(uint32_t width, uint32_t height, uint32_t bpp, const View& view)
    : m_Width(width), m_Height(height), m_Bpp(bpp) {
  m_Scale = view.width / width;
  m_Left = view.centerX - view.width / 2;
  m_Top = view.centerY + m_Scale * height / 2;
  // Deeper views need more iterations to resolve the boundary.
  const double zoom = std::max(0.0, std::log2(3.5 / view.width));
  m_MaxIterations = static_cast<uint32_t>(std::min(20000.0, 400.0 + 150.0 * zoom));
  if (bpp == 1) {
    m_Palette = {BmpColor{0, 0, 0, 0}, BmpColor{255, 255, 255, 0}};
  } else if (bpp == 8) {
    m_Palette.push_back(BmpColor{0, 0, 0, 0});
    for (uint32_t i = 0; i < kPaletteColors; ++i) m_Palette.push_back(Gradient(static_cast<double>(i) / kPaletteColors));
  }
}

double Mandelbrot::Escape(double x, double y, uint64_t* iterations) const {
  // The main cardioid and the period-2 bulb hold most of the interior: skip their iterations.
  const double q = (x - 0.25) * (x - 0.25) + y * y;
  if (q * (q + (x - 0.25)) <= 0.25 * y * y) return -1;
  if ((x + 1) * (x + 1) + y * y <= 0.0625) return -1;
  double zx = 0, zy = 0, zx2 = 0, zy2 = 0;
  for (uint32_t n = 0; n < m_MaxIterations; ++n) {
    zy = 2 * zx * zy + y;
    zx = zx2 - zy2 + x;
    zx2 = zx * zx;
    zy2 = zy * zy;
    if (zx2 + zy2 > kEscapeRadiusSquared) {
      if (iterations != nullptr) *iterations += n + 1;
      return n + 1 - std::log2(0.5 * std::log2(zx2 + zy2));
    }
  }
  if (iterations != nullptr) *iterations += m_MaxIterations;
  return -1;
}

double Mandelbrot::MeanIterations() const {
  constexpr uint32_t kGrid = 64;
  uint64_t iterations = 0;
  for (uint32_t j = 0; j < kGrid; ++j) {
    const double y = m_Top - (j + 0.5) * m_Scale * m_Height / kGrid;
    for (uint32_t i = 0; i < kGrid; ++i) Escape(m_Left + (i + 0.5) * m_Scale * m_Width / kGrid, y, &iterations);
  }
  return static_cast<double>(iterations) / (kGrid * kGrid);
}

void Mandelbrot::RenderSpan(uint32_t y, uint32_t x0, uint32_t x1, uint8_t* row) const {
  const double cy = m_Top - (y + 0.5) * m_Scale;
  if (m_Bpp == 1) std::fill(row + x0 / 8, row + (x1 + 7) / 8, 0);
  for (uint32_t x = x0; x < x1; ++x) {
    const double escape = Escape(m_Left + (x + 0.5) * m_Scale, cy);
    const double t = escape / kGradientPeriod;
    switch (m_Bpp) {
      case 1: {
        if (escape < 0) break;
        const BmpColor c = Gradient(t);
        const double light = (0.299 * c.red + 0.587 * c.green + 0.114 * c.blue) / 255.0;
        if (light * 64 > kBayer8[y % 8][x % 8]) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        break;
      }
      case 8:
        row[x] = escape < 0 ? 0 : static_cast<uint8_t>(1 + static_cast<uint32_t>((t - std::floor(t)) * kPaletteColors) % kPaletteColors);
        break;
      default: {
        const BmpColor c = escape < 0 ? BmpColor{0, 0, 0, 0} : Gradient(t);
        uint8_t* pixel = row + static_cast<size_t>(x) * (m_Bpp / 8);
        pixel[0] = c.blue;
        pixel[1] = c.green;
        pixel[2] = c.red;
        if (m_Bpp == 32) pixel[3] = 0;
        break;
      }
    }
  }
}

}  // namespace xvtool
