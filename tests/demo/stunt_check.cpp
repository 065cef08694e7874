// Helper of the demo's end-to-end test, and of tavix-view's.
//   stunt_check header FILE     prints "WIDTH HEIGHT DEPTH" from a PNG's IHDR
//   stunt_check judge SHOT...   prints "SHOT VERDICT" for each screenshot
//   stunt_check differ SHOT...  succeeds when two of the screenshots differ
//                               in their pixels
//   stunt_check flat [--at BOX] SHOT...
//                               prints "SHOT VERDICT" for screenshots of
//                               tavix-view showing the demo's picture
//   stunt_check level [--at BOX] SHOT PICTURE
//                               prints the mipmap levels of PICTURE that
//                               tavix-view's screenshot SHOT shows
//   stunt_check picture [--at BOX] SHOT PICTURE
//                               prints "exact" when SHOT shows PICTURE
//                               itself, else "N pixels differ"
// BOX is WxH+X+Y (X and Y may be negative), where tavix-view is to draw the
// picture: W x H pixels with the top-left corner at (X, Y) from the shot's
// top-left corner, reaching past the shot's edges when the picture is
// larger than the window. Without it the picture fills the whole shot.
// With it, every pixel of the shot outside the box must be the viewer's
// checkerboard, else flat, level and picture print "misplaced".
// A verdict says how the demo's picture (stunt_picture.h) stands on screen:
//   upright, mirrored, upside-down, turned (half a turn in the plane),
//   oblique (the square is seen too much edge-on to judge), blank (nothing
//   drawn), unclear (the square faces the viewer but matches no orientation:
//   wrong colours, a wrong picture, a torn frame) or unreadable.
// The viewer draws the picture flat in its box, on its checkerboard
// (viewer/checkerboard.h), so `flat` is stricter: every probe of the box
// within the shot must show the colour of the orientation named, each
// within 4 of the picture's. A verdict of `flat` ends in " holed" when
// the picture shows the checkerboard, exactly as the viewer draws it, in
// holed.png's transparent box (tests/viewer/view_pictures.h) and the
// picture's colours everywhere else.
// `level` prints "averaged L" or "subsampled L" for each level L of the two
// chains tavix builds from PICTURE at its own sides (LoadOptions::keepSize:
// each side max(1, side / 2), an averaged texel the truncated mean of its
// 2 x 2 block, a subsampled one its top-left texel) that the box shows
// exactly, pixel for pixel within the shot, when scaled to it by nearest
// neighbour, or "none". `picture` compares the box with PICTURE alone, the
// same way: a sharp texel of any size, in its exact place, for the viewer's
// zoom.
#include "checkerboard.h"
#include "stunt_picture.h"
#include "view_pictures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// Where the picture is drawn in a shot (see the top).
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && px - x < width && py >= y && py - y < height;
  }
};

bool parseBox(const char* text, Box& box) {
  char rest;
  return std::sscanf(text, "%dx%d%d%d%c", &box.width, &box.height, &box.x, &box.y, &rest) == 4 &&
         box.width > 0 && box.height > 0;
}

bool readShot(const char* path, Shot& shot) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  shot.width = static_cast<int>(image.width);
  shot.height = static_cast<int>(image.height);
  shot.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

// The picture's colours, by index; -1 is none of them.
constexpr stunt::Rgb kPalette[] = {stunt::kTopLeft, stunt::kTopRight, stunt::kBottomLeft,
                                   stunt::kBottomRight, stunt::kLetter};

int paletteIndex(stunt::Rgb c) {
  for (int i = 0; i < 5; ++i)
    if (kPalette[i].r == c.r && kPalette[i].g == c.g && kPalette[i].b == c.b) return i;
  return -1;
}

// The palette colour a screen pixel shows, tolerant of small deviations.
int classify(const unsigned char* p) {
  int best = -1;
  int bestDistance = 60 * 60;
  for (int i = 0; i < 5; ++i) {
    const int dr = p[0] - kPalette[i].r, dg = p[1] - kPalette[i].g, db = p[2] - kPalette[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

bool lit(const unsigned char* p) { return std::max({p[0], p[1], p[2]}) > 40; }

// The orientations told apart, as maps from a screen position (u, v) on the
// square to the picture position shown there.
struct Orientation {
  const char* name;
  bool mirror;  // u -> 1 - u
  bool flip;    // v -> 1 - v
};
constexpr Orientation kOrientations[] = {
    {"upright", false, false},
    {"mirrored", true, false},
    {"upside-down", false, true},
    {"turned", true, true},
};

// The picture's colour at (u, v) when the colour is the same all around it,
// so that perspective, nearest filtering and a pixel of error cannot change
// what is seen there; -1 otherwise.
int steadyColour(double u, double v) {
  constexpr double kMargin = 0.035;
  const int centre = paletteIndex(stunt::colourAt(u, v));
  for (int du = -1; du <= 1; ++du)
    for (int dv = -1; dv <= 1; ++dv)
      if (paletteIndex(stunt::colourAt(u + du * kMargin, v + dv * kMargin)) != centre) return -1;
  return centre;
}

const char* judge(const Shot& shot) {
  // The square's outline, column by column: the picture is the only thing
  // drawn on black.
  std::vector<int> top(shot.width, -1), bottom(shot.width, -1);
  int x0 = -1, x1 = -1;
  for (int x = 0; x < shot.width; ++x) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
      if (!lit(shot.at(x, y))) continue;
      if (top[x] < 0) top[x] = y;
      bottom[x] = y;
      ++count;
    }
    if (count >= 3) {
      if (x0 < 0) x0 = x;
      x1 = x;
    }
  }
  if (x0 < 0) return "blank";
  if (x1 - x0 < 20) return "oblique";  // all but edge-on
  auto columnHeight = [&](int x) { return top[x] < 0 ? 0 : bottom[x] - top[x] + 1; };
  const int heightLeft = columnHeight(x0 + 2), heightRight = columnHeight(x1 - 2);
  const int width = x1 - x0 + 1;
  if (heightLeft < 20 || heightRight < 20) return "unclear";
  // Facing the viewer the square is about as wide as it is tall; past about
  // 45 degrees it is too narrow to judge.
  if (width < 0.7 * std::max(heightLeft, heightRight)) return "oblique";

  // Where the screen shows the square's point (u, v): across, the column
  // follows the perspective division (the edge-on height of each side stands
  // for its inverse depth); down a column, depth is constant.
  auto sample = [&](double u, double v) {
    const double f = u * heightLeft / ((1.0 - u) * heightRight + u * heightLeft);
    const int x = std::clamp(static_cast<int>(x0 + f * width), x0, x1);
    if (top[x] < 0) return -1;
    const int y = std::clamp(static_cast<int>(top[x] + v * (bottom[x] + 1 - top[x])), 0, shot.height - 1);
    return classify(shot.at(x, y));
  };

  const char* verdict = "unclear";
  for (const Orientation& o : kOrientations) {
    int probes = 0, matches = 0;
    for (double v = 0.06; v < 0.95; v += 0.04)
      for (double u = 0.06; u < 0.95; u += 0.04) {
        const int expected = steadyColour(o.mirror ? 1.0 - u : u, o.flip ? 1.0 - v : v);
        if (expected < 0) continue;
        ++probes;
        matches += sample(u, v) == expected;
      }
    std::fprintf(stderr, "  %s: %d of %d probes\n", o.name, matches, probes);
    if (probes > 0 && matches >= 0.97 * probes) verdict = o.name;
  }
  return verdict;
}

int printHeader(const char* path) {
  unsigned char b[33];
  std::FILE* f = std::fopen(path, "rb");
  const bool ok = f && std::fread(b, 1, sizeof b, f) == sizeof b;
  if (f) std::fclose(f);
  if (!ok || png_sig_cmp(b, 0, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) {
    std::fprintf(stderr, "stunt_check: %s is not a PNG file\n", path);
    return 1;
  }
  auto be32 = [&](int i) {
    return (static_cast<unsigned long>(b[i]) << 24) | (static_cast<unsigned long>(b[i + 1]) << 16) |
           (static_cast<unsigned long>(b[i + 2]) << 8) | b[i + 3];
  };
  std::printf("%lu %lu %d\n", be32(16), be32(20), b[24]);
  return 0;
}

// Within 4 of `c` in every channel.
bool near(const unsigned char* p, stunt::Rgb c) {
  return std::abs(p[0] - c.r) <= 4 && std::abs(p[1] - c.g) <= 4 && std::abs(p[2] - c.b) <= 4;
}

// Pixels of the shot outside the box that are not tavix-view's checkerboard.
long offBoard(const Shot& shot, const Box& box) {
  long differing = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      if (box.contains(x, y)) continue;
      const unsigned char grey = checkerboard::greyAt(x, shot.height - 1 - y);
      differing += !near(shot.at(x, y), stunt::Rgb{grey, grey, grey});
    }
  if (differing > 0) std::fprintf(stderr, "  %ld pixels outside the box are not the checkerboard\n", differing);
  return differing;
}

// How a screenshot of tavix-view stands (see the top): the orientations and
// hole or not tried in turn, every probe must match.
std::string judgeFlat(const Shot& shot, const Box& box) {
  if (offBoard(shot, box) > 0) return "misplaced";
  constexpr double kMargin = 0.035;
  auto holeAround = [&](double u, double v) {  // 1 inside, 0 outside, -1 at the edge
    const bool centre = stunt::inside(view_pictures::kHole, u, v);
    for (int du = -1; du <= 1; ++du)
      for (int dv = -1; dv <= 1; ++dv)
        if (stunt::inside(view_pictures::kHole, u + du * kMargin, v + dv * kMargin) != centre)
          return -1;
    return centre ? 1 : 0;
  };
  std::string verdict = "unclear";
  for (const bool holed : {false, true})
    for (const Orientation& o : kOrientations) {
      int probes = 0, matches = 0;
      bool light = false, dark = false;
      for (double v = 0.01; v < 1.0; v += 0.02)
        for (double u = 0.01; u < 1.0; u += 0.02) {
          const double pu = o.mirror ? 1.0 - u : u, pv = o.flip ? 1.0 - v : v;
          const int x = box.x + static_cast<int>(u * box.width);
          const int y = box.y + static_cast<int>(v * box.height);
          if (x < 0 || x >= shot.width || y < 0 || y >= shot.height) continue;
          const unsigned char* p = shot.at(x, y);
          const int hole = holed ? holeAround(pu, pv) : 0;
          if (hole < 0) continue;
          if (hole == 1) {
            const unsigned char grey = checkerboard::greyAt(x, shot.height - 1 - y);
            ++probes;
            if (near(p, stunt::Rgb{grey, grey, grey})) {
              ++matches;
              (grey == checkerboard::kLight ? light : dark) = true;
            }
            continue;
          }
          const int expected = steadyColour(pu, pv);
          if (expected < 0) continue;
          ++probes;
          matches += near(p, kPalette[expected]);
        }
      std::fprintf(stderr, "  %s%s: %d of %d probes\n", o.name, holed ? " holed" : "", matches,
                   probes);
      if (probes > 0 && matches == probes && (!holed || (light && dark)))
        verdict = std::string(o.name) + (holed ? " holed" : "");
    }
  return verdict;
}

// A level of a chain, RGB, rows top first.
struct Level {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// The next level by the rule of chains at the picture's own sides.
Level half(const Level& from, bool averaged) {
  Level to;
  to.width = std::max(1, from.width / 2);
  to.height = std::max(1, from.height / 2);
  to.rgb.resize(static_cast<std::size_t>(to.width) * to.height * 3);
  auto at = [&](int x, int y, int c) {
    return from.rgb[(static_cast<std::size_t>(y) * from.width + x) * 3 + c];
  };
  for (int i = 0; i < to.height; ++i)
    for (int j = 0; j < to.width; ++j) {
      // A side of 1 pairs a texel with itself: the mean of the pair.
      const int x0 = from.width == 1 ? 0 : 2 * j, x1 = from.width == 1 ? 0 : 2 * j + 1;
      const int y0 = from.height == 1 ? 0 : 2 * i, y1 = from.height == 1 ? 0 : 2 * i + 1;
      for (int c = 0; c < 3; ++c)
        to.rgb[(static_cast<std::size_t>(i) * to.width + j) * 3 + c] = static_cast<unsigned char>(
            averaged ? (at(x0, y0, c) + at(x1, y0, c) + at(x0, y1, c) + at(x1, y1, c)) / 4
                     : at(x0, y0, c));
    }
  return to;
}

// Pixels of the box within the shot that differ from `level` scaled to the
// box by nearest neighbour (the texel under each pixel's centre).
long differingPixels(const Shot& shot, const Box& box, const Level& level) {
  long differing = 0;
  for (int y = std::max(0, box.y); y < std::min(shot.height, box.y + box.height); ++y)
    for (int x = std::max(0, box.x); x < std::min(shot.width, box.x + box.width); ++x) {
      const long j = (2L * (x - box.x) + 1) * level.width / (2L * box.width);
      const long i = (2L * (y - box.y) + 1) * level.height / (2L * box.height);
      const unsigned char* texel = &level.rgb[(static_cast<std::size_t>(i) * level.width + j) * 3];
      differing += std::memcmp(shot.at(x, y), texel, 3) != 0;
    }
  return differing;
}

// Reads the shot and the picture and checks the shot outside the box; false
// after printing the verdict when that fails.
bool readPair(const char* shotPath, const char* picturePath, const Box* at, Shot& shot,
              Shot& picture, Box& box) {
  if (!readShot(shotPath, shot) || !readShot(picturePath, picture)) {
    std::printf("unreadable\n");
    return false;
  }
  box = at ? *at : Box{0, 0, shot.width, shot.height};
  if (offBoard(shot, box) > 0) {
    std::printf("misplaced\n");
    return false;
  }
  return true;
}

int printPicture(const char* shotPath, const char* picturePath, const Box* at) {
  Shot shot, picture;
  Box box;
  if (!readPair(shotPath, picturePath, at, shot, picture, box)) return 0;
  const long differing = differingPixels(shot, box, Level{picture.width, picture.height, picture.rgb});
  if (differing == 0)
    std::printf("exact\n");
  else
    std::printf("%ld pixels differ\n", differing);
  return 0;
}

int printLevels(const char* shotPath, const char* picturePath, const Box* at) {
  Shot shot, picture;
  Box box;
  if (!readPair(shotPath, picturePath, at, shot, picture, box)) return 0;
  std::string shown;
  for (const bool averaged : {true, false}) {
    Level level{picture.width, picture.height, picture.rgb};
    for (int l = 0;; ++l) {
      const long differing = differingPixels(shot, box, level);
      std::fprintf(stderr, "  %s %d (%dx%d): %ld pixels differ\n",
                   averaged ? "averaged" : "subsampled", l, level.width, level.height, differing);
      if (differing == 0)
        shown += std::string(shown.empty() ? "" : " ") + (averaged ? "averaged " : "subsampled ") +
                 std::to_string(l);
      if (level.width == 1 && level.height == 1) break;
      level = half(level, averaged);
    }
  }
  std::printf("%s\n", shown.empty() ? "none" : shown.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "header") == 0) return printHeader(argv[2]);
  // flat, level and picture take --at BOX before their other arguments.
  Box at;
  const bool boxed = argc >= 4 && std::strcmp(argv[2], "--at") == 0;
  if (boxed && !parseBox(argv[3], at)) {
    std::fprintf(stderr, "stunt_check: %s is no box (WxH+X+Y)\n", argv[3]);
    return 2;
  }
  const int first = boxed ? 4 : 2;  // the first argument after the box
  if (argc == first + 2 && std::strcmp(argv[1], "level") == 0)
    return printLevels(argv[first], argv[first + 1], boxed ? &at : nullptr);
  if (argc == first + 2 && std::strcmp(argv[1], "picture") == 0)
    return printPicture(argv[first], argv[first + 1], boxed ? &at : nullptr);
  if (argc > first && std::strcmp(argv[1], "flat") == 0) {
    for (int i = first; i < argc; ++i) {
      Shot shot;
      std::fprintf(stderr, "%s\n", argv[i]);
      const bool read = readShot(argv[i], shot);
      const Box box = boxed ? at : Box{0, 0, shot.width, shot.height};
      std::printf("%s %s\n", argv[i], read ? judgeFlat(shot, box).c_str() : "unreadable");
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "judge") == 0) {
    for (int i = 2; i < argc; ++i) {
      Shot shot;
      std::fprintf(stderr, "%s\n", argv[i]);
      std::printf("%s %s\n", argv[i], readShot(argv[i], shot) ? judge(shot) : "unreadable");
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "differ") == 0) {
    Shot first, other;
    if (!readShot(argv[2], first)) return 2;
    for (int i = 3; i < argc; ++i) {
      if (!readShot(argv[i], other)) return 2;
      if (other.width != first.width || other.height != first.height || other.rgb != first.rgb) return 0;
    }
    return 1;
  }
  std::fprintf(stderr,
               "usage: stunt_check header FILE | judge SHOT... | differ SHOT... | "
               "flat [--at WxH+X+Y] SHOT... | level|picture [--at WxH+X+Y] SHOT PICTURE\n");
  return 2;
}
