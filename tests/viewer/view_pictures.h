// The pictures of tavix-view's end-to-end test beyond the demo's own:
// make_view_pictures writes them, stunt_check judges screenshots of them.
#ifndef TAVIX_TESTS_VIEW_PICTURES_H
#define TAVIX_TESTS_VIEW_PICTURES_H

#include "stunt_picture.h"

namespace view_pictures {

// holed.png: the demo's picture (300 x 200, RGBA) with alpha 0 in this box
// and 255 everywhere else; the colours under the hole are the picture's
// own. The box lies in the green quarter, clear of the F, and off the
// picture's axes of symmetry, so that it moves when the picture is mirrored
// or flipped.
constexpr stunt::Box kHole{0.72, 0.06, 0.96, 0.44};

// levels.png: 256 x 128 RGB, a picture whose mipmap levels differ where a
// person can see it: a fine blue checkerboard of single pixels (averaging
// turns it to one blue of 127, subsampling to none), a red one of 8 x 8
// squares (gone at level 4 of either chain, 127 averaged and 0 subsampled)
// and a green ramp down the rows, which each level cuts into coarser bands.
constexpr int kLevelsWidth = 256;
constexpr int kLevelsHeight = 128;
constexpr stunt::Rgb levelsColourAt(int x, int y) {
  return {static_cast<unsigned char>(((x / 8 + y / 8) % 2) * 255),
          static_cast<unsigned char>(2 * y),
          static_cast<unsigned char>(((x + y) % 2) * 255)};
}

// texels.png: 48 x 48 RGB, smaller than the viewer's smallest window, a
// checkerboard of single texels (white and dark blue, so that every texel
// is a block of its own when magnified) with a red, green, blue and yellow
// texel in the top-left, top-right, bottom-left and bottom-right corners.
constexpr int kTexelsSide = 48;
constexpr stunt::Rgb texelsColourAt(int x, int y) {
  constexpr int last = kTexelsSide - 1;
  if (x == 0 && y == 0) return {255, 0, 0};
  if (x == last && y == 0) return {0, 255, 0};
  if (x == 0 && y == last) return {0, 0, 255};
  if (x == last && y == last) return {255, 255, 0};
  return (x + y) % 2 ? stunt::Rgb{255, 255, 255} : stunt::Rgb{0, 0, 96};
}

// large.png: 1024 x 768 RGB, larger than the test's screen, in blocks of
// 8 x 8 texels each of its own colour (red counts the blocks across, green
// down), so that a view moved by a single pixel shows. Where a pixel's
// centre falls in the picture at 1/2x to 1/8x, and at its fit scale of
// 0.625 in a window of 640 x 480, is never on the edge of a block, so the
// texel drawn there is not left to rounding.
constexpr int kLargeWidth = 1024;
constexpr int kLargeHeight = 768;
constexpr stunt::Rgb largeColourAt(int x, int y) {
  return {static_cast<unsigned char>(2 * (x / 8)), static_cast<unsigned char>(2 * (y / 8)),
          static_cast<unsigned char>(((x / 8 + y / 8) % 2) * 255)};
}

}  // namespace view_pictures

#endif
