// The checkerboard tavix-view draws behind every picture, so that alpha
// shows: squares of two greys, fixed to the window's bottom-left corner.
// The viewer's end-to-end judge (tests/demo/stunt_check.cpp) reads the same
// values to tell the checkerboard from a picture.
#ifndef TAVIX_VIEWER_CHECKERBOARD_H
#define TAVIX_VIEWER_CHECKERBOARD_H

namespace checkerboard {

constexpr int kSquare = 16;                 // side of a square in window pixels
constexpr unsigned char kLight = 153;       // grey of the square at the corner
constexpr unsigned char kDark = 102;        // grey of its neighbours

// The grey at window pixel (x, y), counted from the bottom-left corner.
constexpr unsigned char greyAt(int x, int y) {
  return ((x / kSquare + y / kSquare) % 2 == 0) ? kLight : kDark;
}

}  // namespace checkerboard

#endif
