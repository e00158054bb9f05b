// An RGB picture in memory with the few drawing steps the plots need, and
// its PNG file (stb_image_write). Text uses stb_easy_font's built-in glyphs,
// so no font file is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

struct Rgb {
  uint8_t r, g, b;
};

class RasterImage {
 public:
  RasterImage(int width, int height, Rgb background);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb pixel(int x, int y) const;
  void set(int x, int y, Rgb c);  // outside the picture: nothing
  // left <= x < right, top <= y < bottom, clipped to the picture.
  void fill(int left, int top, int right, int bottom, Rgb c);
  void verticalLine(int x, int y0, int y1, Rgb c);    // both ends included
  void horizontalLine(int y, int x0, int x1, Rgb c);  // both ends included
  // From (x0, y0) to (x1, y1), x0 < x1, one vertical run per column.
  void line(int x0, int y0, int x1, int y1, Rgb c);
  // Top-left corner of the text at (x, y); `scale` multiplies the 6 x 7 pixel glyphs.
  void text(int x, int y, const std::string& s, Rgb c, int scale = 1);
  static int textWidth(const std::string& s, int scale = 1);
  // Rows from the text's top to below its lowest glyph pixel (descenders included).
  static int textHeight(const std::string& s, int scale = 1);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  int width_, height_;
  std::vector<uint8_t> bytes_;  // rows top down, 3 bytes per pixel
};

// The picture as a PNG file's bytes; empty if encoding failed.
std::vector<unsigned char> encodePng(const RasterImage& image);
// The PNG file written straight to `path` (render writes through
// OutputFile instead); false if that failed.
bool writePng(const std::string& path, const RasterImage& image);

}  // namespace plughost
