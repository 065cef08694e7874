// Pictures of a cube map's six faces in one image, for the tests of the
// entries that load one (every back end's): the layouts drawn cell by
// cell, faces whose samples differ in every corner (so that a face in the
// wrong cell, or turned the wrong way, shows), and the picture of them in
// a layout.
#ifndef TAVIX_TEST_CUBE_PICTURES_H
#define TAVIX_TEST_CUBE_PICTURES_H

#include <tavix/image.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_fixture.h"

namespace tavix_test {

// Each layout as a picture of cells: X, x for +X, -X, Y, y for +Y, -Y, Z,
// z for +Z, -Z; '.' an empty cell. `turned`: the face stored rotated by
// 180 degrees (-1: none).
struct LayoutDrawing {
  tavix::CubeLayout layout;
  const char* name;
  std::vector<std::string> cells;
  int turned;
};
extern const LayoutDrawing kDrawings[4];
int faceOfCell(char c);  // 0 .. 5 in the order +X, -X, +Y, -Y, +Z, -Z; -1 for '.'
const LayoutDrawing& drawingOf(tavix::CubeLayout layout);

struct FaceKind {
  std::uint32_t side;
  int colorType;  // 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA
  int bitDepth;
  bool interlaced = false;
};

// Face f's sample c at (x, y): red tells the column, green the row, the
// face in every channel.
unsigned faceSample(const FaceKind& kind, int face, std::uint32_t x, std::uint32_t y, int c);
// A file of face `face` alone.
PngImage faceImage(const FaceKind& kind, int face);
// The picture of the six faces in a layout, its empty cells noise.
// `extraWidth` and `extraHeight` (may be negative) make wrong sides.
Bytes picture(const FaceKind& kind, const LayoutDrawing& d, int extraWidth = 0,
              int extraHeight = 0);

}  // namespace tavix_test

#endif  // TAVIX_TEST_CUBE_PICTURES_H
