/*
 * Keeps a picture as one flat array of RGB bytes and encodes it as a PNG. Lines and text all come
 * down to filled rectangles: line() draws through verticalLine(), which like horizontalLine() and
 * text() ends in fill(), and fill() writes through set(). Clipping happens in those last two, so
 * callers may pass coordinates beyond the edges. writePng() puts the result of encodePng() in a
 * file.
 */
#include "plughost/output/raster_image.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#include <stb/stb_easy_font.h>

namespace plughost {

namespace {
// The glyph table covers the printable ASCII characters only.
std::string printable(const std::string& s) {
  // The cut bounds the glyph quads: at 64 bytes each, a 64 KiB buffer holds 1024, about five for
  // each of 200 characters.
  std::string out = s.substr(0, 200);
  for (char& c : out)
    if (c < 32 || c > 126) c = '?';
  return out;
}
}  // namespace

RasterImage::RasterImage(int width, int height, Rgb background)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  bytes_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
  fill(0, 0, width_, height_, background);
}

Rgb RasterImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0};
  // Rows follow one another without padding: in a picture 10 wide, pixel (2, 1) starts at byte (1
  // * 10 + 2) * 3 = 36.
  const size_t at =
      (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  return {bytes_[at], bytes_[at + 1], bytes_[at + 2]};
}

void RasterImage::set(int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const size_t at =
      (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  bytes_[at] = c.r;
  bytes_[at + 1] = c.g;
  bytes_[at + 2] = c.b;
}

void RasterImage::fill(int left, int top, int right, int bottom, Rgb c) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) set(x, y, c);
}

void RasterImage::verticalLine(int x, int y0, int y1, Rgb c) {
  if (y0 > y1) std::swap(y0, y1);
  fill(x, y0, x + 1, y1 + 1, c);
}

void RasterImage::horizontalLine(int y, int x0, int x1, Rgb c) {
  if (x0 > x1) std::swap(x0, x1);
  fill(x0, y, x1 + 1, y + 1, c);
}

void RasterImage::line(int x0, int y0, int x1, int y1, Rgb c) {
  // Also keeps the division by x1 - x0 below from being by zero.
  if (x1 <= x0) {
    verticalLine(x0, y0, y1, c);
    return;
  }
  int previous = y0;
  for (int x = x0; x <= x1; ++x) {
    const int y =
        y0 + static_cast<int>(std::lround(static_cast<double>(y1 - y0) * (x - x0) / (x1 - x0)));
    // Starting at the previous column's row leaves no gaps in steep lines: (0, 0) to (2, 10) fills
    // rows 0, then 0 to 5, then 5 to 10.
    verticalLine(x, previous, y, c);
    previous = y;
  }
}

void RasterImage::text(int x, int y, const std::string& s, Rgb c, int scale) {
  // Each glyph stroke comes back as a quad of four (x, y, z, colour) vertices.
  static char buffer[64 * 1024];
  std::string line = printable(s);
  const int quads =
      stb_easy_font_print(0, 0, const_cast<char*>(line.c_str()), nullptr, buffer, sizeof buffer);
  for (int q = 0; q < quads; ++q) {
    // A vertex takes 16 bytes, so floats 0 and 1 are the quad's first corner and 8 and 9 the
    // opposite one.
    const float* v = reinterpret_cast<const float*>(buffer + q * 64);
    const float x0 = v[0], y0 = v[1], x1 = v[8], y1 = v[9];
    fill(x + static_cast<int>(x0) * scale, y + static_cast<int>(y0) * scale,
         x + static_cast<int>(x1) * scale, y + static_cast<int>(y1) * scale, c);
  }
}

int RasterImage::textWidth(const std::string& s, int scale) {
  std::string line = printable(s);
  return stb_easy_font_width(const_cast<char*>(line.c_str())) * scale;
}

int RasterImage::textHeight(const std::string& s, int scale) {
  static char buffer[64 * 1024];
  std::string line = printable(s);
  const int quads =
      stb_easy_font_print(0, 0, const_cast<char*>(line.c_str()), nullptr, buffer, sizeof buffer);
  // Stays 0 for text without strokes, such as an empty string.
  int bottom = 0;
  for (int q = 0; q < quads; ++q)
    bottom = std::max(bottom, static_cast<int>(reinterpret_cast<const float*>(buffer + q * 64)[9]));
  return bottom * scale;
}

std::vector<unsigned char> encodePng(const RasterImage& image) {
  std::vector<unsigned char> png;
  // Without captures the lambda converts to the function pointer stb takes, so the vector travels
  // through `context`.
  auto sink = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
  };
  if (!stbi_write_png_to_func(sink, &png, image.width(), image.height(), 3, image.bytes().data(),
                              image.width() * 3))
    png.clear();
  return png;
}

bool writePng(const std::string& path, const RasterImage& image) {
  const std::vector<unsigned char> png = encodePng(image);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Closing first flushes the stream, so that a late write error still shows in fail().
  out.close();
  return !png.empty() && !out.fail();
}

}  // namespace plughost
