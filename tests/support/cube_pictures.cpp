#include "cube_pictures.h"

#include <cstring>

namespace tavix_test {

const LayoutDrawing kDrawings[4] = {
    {tavix::CUBE_CROSS_HORIZONTAL, "CrossHorizontal", {".Y..", "xZXz", ".y.."}, -1},
    {tavix::CUBE_CROSS_VERTICAL, "CrossVertical", {".Y.", "xZX", ".y.", ".z."}, 5},
    {tavix::CUBE_STRIP_HORIZONTAL, "StripHorizontal", {"XxYyZz"}, -1},
    {tavix::CUBE_STRIP_VERTICAL, "StripVertical", {"X", "x", "Y", "y", "Z", "z"}, -1},
};

int faceOfCell(char c) {
  const char* order = "XxYyZz";
  const char* at = std::strchr(order, c);
  return c != '.' && at ? static_cast<int>(at - order) : -1;
}

const LayoutDrawing& drawingOf(tavix::CubeLayout layout) {
  for (const LayoutDrawing& d : kDrawings)
    if (d.layout == layout) return d;
  return kDrawings[0];
}

// Face f's sample c at (x, y): red tells the column, green the row, the
// face in every channel, so that any cell, flip or turn shows.
unsigned faceSample(const FaceKind& kind, int face, std::uint32_t x, std::uint32_t y, int c) {
  unsigned v = 0;
  switch (c) {
    case 0: v = x * 7 + static_cast<unsigned>(face) * 41 + y; break;
    case 1: v = y * 5 + static_cast<unsigned>(face) * 29 + x * x; break;
    case 2: v = (x ^ y) * 3 + static_cast<unsigned>(face) * 67; break;
    default: v = 255 - x - 2 * y - static_cast<unsigned>(face) * 13; break;
  }
  v &= 0xFF;
  return kind.bitDepth == 16 ? v * 257u ^ ((x + 3 * y + static_cast<unsigned>(c)) & 0xFF) : v;
}

PngImage faceImage(const FaceKind& kind, int face) {
  PngImage image = sampledImage(kind.side, kind.side, kind.colorType, kind.bitDepth,
                                [&](std::uint32_t x, std::uint32_t y, int c) {
                                  return faceSample(kind, face, x, y, c);
                                });
  image.interlaced = kind.interlaced;
  return image;
}

// The picture of the six faces in a layout, its empty cells noise.
// `extraWidth` and `extraHeight` (may be negative) make wrong sides.
Bytes picture(const FaceKind& kind, const LayoutDrawing& d, int extraWidth, int extraHeight) {
  const std::uint32_t s = kind.side;
  const std::uint32_t columns = static_cast<std::uint32_t>(d.cells[0].size());
  const std::uint32_t rows = static_cast<std::uint32_t>(d.cells.size());
  PngImage image = sampledImage(
      static_cast<std::uint32_t>(static_cast<int>(columns * s) + extraWidth),
      static_cast<std::uint32_t>(static_cast<int>(rows * s) + extraHeight), kind.colorType,
      kind.bitDepth,
      [&](std::uint32_t px, std::uint32_t py, int c) -> unsigned {
        const std::uint32_t cx = px / s;
        const std::uint32_t cy = py / s;
        const int face = cx < columns && cy < rows ? faceOfCell(d.cells[cy][cx]) : -1;
        if (face < 0) {  // noise, so that the file is long and read in many pieces
          std::uint32_t h = px * 73856093u ^ py * 19349663u ^ static_cast<unsigned>(c) * 83492791u;
          h ^= h >> 13;
          h *= 0x5bd1e995u;
          return (h ^ h >> 15) & 0xFF;
        }
        std::uint32_t x = px % s;
        std::uint32_t y = py % s;
        if (face == d.turned) {
          x = s - 1 - x;
          y = s - 1 - y;
        }
        return faceSample(kind, face, x, y, c);
      });
  image.interlaced = kind.interlaced;
  return encodePng(image);
}

}  // namespace tavix_test
