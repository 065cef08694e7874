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

}  // namespace view_pictures

#endif
