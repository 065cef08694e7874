// The demo's picture, Stunt.png: four differently coloured quarters and a
// white capital F standing upright in the middle, so that a texture shown
// mirrored, upside down or turned is plain to see. make_stunt writes it; the
// end-to-end test reads the same description to judge screenshots.
#ifndef TAVIX_DEMO_STUNT_PICTURE_H
#define TAVIX_DEMO_STUNT_PICTURE_H

namespace stunt {

// Sides in pixels. Neither is a power of two, so the loader fits the picture
// (to 512 by 256) before it uploads it.
constexpr int kWidth = 300;
constexpr int kHeight = 200;

struct Rgb {
  unsigned char r, g, b;
};

constexpr Rgb kTopLeft{220, 40, 40};       // red
constexpr Rgb kTopRight{40, 180, 70};      // green
constexpr Rgb kBottomLeft{40, 90, 230};    // blue
constexpr Rgb kBottomRight{240, 200, 30};  // yellow
constexpr Rgb kLetter{255, 255, 255};      // white

// A box in picture coordinates: u runs left to right, v top to bottom, both
// from 0 to 1.
struct Box {
  double u0, v0, u1, v1;
};

// The F: its stem, its top bar and its shorter middle bar.
constexpr Box kLetterBoxes[] = {
    {0.36, 0.14, 0.47, 0.86},
    {0.36, 0.14, 0.68, 0.28},
    {0.36, 0.43, 0.60, 0.56},
};

constexpr bool inside(const Box& b, double u, double v) {
  return u >= b.u0 && u < b.u1 && v >= b.v0 && v < b.v1;
}

// The colour at (u, v).
constexpr Rgb colourAt(double u, double v) {
  for (const Box& b : kLetterBoxes)
    if (inside(b, u, v)) return kLetter;
  if (v < 0.5) return u < 0.5 ? kTopLeft : kTopRight;
  return u < 0.5 ? kBottomLeft : kBottomRight;
}

}  // namespace stunt

#endif
